/*
 * Keeps one constant table that ties each matcher's short name and class name to a function making
 * it, and searches it by either name. Both lookups hand out pointers into this table, which
 * callers must not free, and null for a name it lacks.
 */
#include "match/MatcherTable.h"

#include <new>

#include "match/CFZImageBlockMatch_crossBand.h"
#include "match/CFZImageBlockMatch_lsm.h"
#include "match/CFZImageBlockMatch_orientation.h"
#include "match/CFZImageBlockMatch_pyramid.h"
#include "match/CFZImageBlockMatch_subPixel.h"
#include "match/CFZImageBlockMatch_template.h"

namespace fz {

namespace {

// Gives each concrete matcher the same plain function type, so that its address fits the table's
// `make` field.
template <class Matcher>
CFZImageBlockMatch* make()
{
    return new (std::nothrow) Matcher();
}

// The row count is also part of the type in the header. A count above the rows given here would
// leave entries with null names for the lookups to compare.
const std::array<MatcherEntry, 6> table{{
    {"pyramid", "CFZImageBlockMatch_pyramid", make<CFZImageBlockMatch_pyramid>, true},
    {"template", "CFZImageBlockMatch_template", make<CFZImageBlockMatch_template>, false},
    {"subpixel", "CFZImageBlockMatch_subPixel", make<CFZImageBlockMatch_subPixel>, false},
    {"lsm", "CFZImageBlockMatch_lsm", make<CFZImageBlockMatch_lsm>, false},
    {"orientation", "CFZImageBlockMatch_orientation", make<CFZImageBlockMatch_orientation>,
     false},
    {"crossband", "CFZImageBlockMatch_crossBand", make<CFZImageBlockMatch_crossBand>, false},
}};

}  // namespace

const std::array<MatcherEntry, 6>& matcherTable() noexcept { return table; }

const MatcherEntry* matcherByClass(std::string_view className) noexcept
{
    for (const MatcherEntry& entry : table)
        if (className == entry.className)
            return &entry;
    return nullptr;
}

const MatcherEntry* matcherByName(std::string_view name) noexcept
{
    for (const MatcherEntry& entry : table)
        if (name == entry.shortName || name == entry.className)
            return &entry;
    return nullptr;
}

}  // namespace fz
