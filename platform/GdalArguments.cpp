/*
 * Collects arguments as owned strings, then hands out a null-ended array of pointers into them.
 */
#include "platform/GdalArguments.h"

#include "platform/ExactNumber.h"

namespace fz {

GdalArguments& GdalArguments::operator<<(const std::string& text)
{
    texts.push_back(text);
    return *this;
}

GdalArguments& GdalArguments::operator<<(double value)
{
    texts.push_back(exactNumber(value));
    return *this;
}

char** GdalArguments::list()
{
    // Adding a text may have moved the strings, so old pointers are dropped first.
    pointers.clear();
    for (std::string& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

}  // namespace fz
