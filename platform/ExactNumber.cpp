/*
 * Prints a finite double with %g at 15, 16, then 17 digits, stopping once strtod returns the same
 * value; 17 always suffice.
 */
#include "platform/ExactNumber.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fz {

std::string exactNumber(double value)
{
    if (!std::isfinite(value))
        return "";
    char text[32];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

}  // namespace fz
