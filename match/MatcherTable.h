// The block matchers the library makes, by class name and by the short name
// the tool, Python and the examples take: one table that the factory, the
// job's matcher chain and every front end read.
#ifndef FZ_MATCH_MATCHER_TABLE_H
#define FZ_MATCH_MATCHER_TABLE_H

#include <array>
#include <cstring>
#include <string_view>

class CFZImageBlockMatch;

namespace fz {

struct MatcherEntry {
    /// What the tool's and Python's options say: "pyramid", "template", ...
    const char* shortName;
    /// What CFZImageBlockMatch::createObject takes.
    const char* className;
    /// A new matcher of this class; null when memory runs out.
    CFZImageBlockMatch* (*make)();
    /// The job's threshold is this matcher's own (the pyramid's level
    /// threshold); other matchers keep their own default unless a step sets it.
    bool takesJobThreshold;
};

/// Every matcher, in the order the documentation lists them.
const std::array<MatcherEntry, 6>& matcherTable() noexcept;

/// The entry whose class name is `className`, compared exactly; null when
/// there is none.
const MatcherEntry* matcherByClass(std::string_view className) noexcept;

/// The entry whose short or class name is `name`, compared exactly; null
/// when there is none.
const MatcherEntry* matcherByName(std::string_view name) noexcept;

}  // namespace fz

#endif
