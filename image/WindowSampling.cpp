/*
 * Clamps a sampling centre to a finite range around the source.
 */
#include "image/WindowSampling.h"

#include <algorithm>
#include <cmath>

#include "platform/IplImageUtils.h"

namespace fz {

bool holdCentre(double& centre, double windowSize, int sourceSize)
{
    if (std::isnan(centre))
        return false;
    const double reach = windowSize * 0.5 + 2;
    // A 10-pixel window over 100 source pixels allows -7 to 106.
    centre = std::clamp(centre, -reach, sourceSize - 1 + reach);
    return true;
}

}  // namespace fz
