#include "CFZImageBlockMatch.h"

#include "match/MatcherTable.h"

CFZImageBlockMatch::CFZImageBlockMatch() = default;

// Takes nothing from the source; a threshold held by a derived matcher is copied by that class's
// own implicit copy.
CFZImageBlockMatch::CFZImageBlockMatch(const CFZImageBlockMatch&) {}

CFZImageBlockMatch& CFZImageBlockMatch::operator=(const CFZImageBlockMatch&) { return *this; }

CFZImageBlockMatch::~CFZImageBlockMatch() = default;

CFZImageBlockMatch* CFZImageBlockMatch::createObject(char* className)
{
    if (className == nullptr)
        return nullptr;
    const fz::MatcherEntry* entry = fz::matcherByClass(className);
    return entry != nullptr ? entry->make() : nullptr;
}
