/*
 * Turns a class name into a new matcher of that kind, returned through the common base type, so
 * the algorithm can be chosen by text at run time.
 */
#include "CFZImageBlockMatch.h"

#include <cstring>
#include <new>

#include "match/CFZImageBlockMatch_lsm.h"
#include "match/CFZImageBlockMatch_orientation.h"
#include "match/CFZImageBlockMatch_pyramid.h"
#include "match/CFZImageBlockMatch_subPixel.h"
#include "match/CFZImageBlockMatch_template.h"

CFZImageBlockMatch::CFZImageBlockMatch() = default;

// Takes nothing from the source; a threshold held by a derived matcher is copied by that class's
// own implicit copy.
CFZImageBlockMatch::CFZImageBlockMatch(const CFZImageBlockMatch&) {}

CFZImageBlockMatch& CFZImageBlockMatch::operator=(const CFZImageBlockMatch&) { return *this; }

CFZImageBlockMatch::~CFZImageBlockMatch() = default;

// The caller owns the result. Null means an unknown name, where a difference in case is enough, or
// an allocation that failed, since nothrow new reports that without an exception.
CFZImageBlockMatch* CFZImageBlockMatch::createObject(char* className)
{
    // strcmp must not be given a null pointer.
    if (className == nullptr)
        return nullptr;
    if (std::strcmp(className, "CFZImageBlockMatch_pyramid") == 0)
        return new (std::nothrow) CFZImageBlockMatch_pyramid();
    if (std::strcmp(className, "CFZImageBlockMatch_template") == 0)
        return new (std::nothrow) CFZImageBlockMatch_template();
    if (std::strcmp(className, "CFZImageBlockMatch_subPixel") == 0)
        return new (std::nothrow) CFZImageBlockMatch_subPixel();
    if (std::strcmp(className, "CFZImageBlockMatch_lsm") == 0)
        return new (std::nothrow) CFZImageBlockMatch_lsm();
    if (std::strcmp(className, "CFZImageBlockMatch_orientation") == 0)
        return new (std::nothrow) CFZImageBlockMatch_orientation();
    return nullptr;
}
