// The names of the fz API's status kinds.
#include "FZStatus.h"

namespace fz {

const char* statusKindName(StatusKind kind) noexcept
{
    switch (kind) {
    case StatusKind::ok: return "ok";
    case StatusKind::usage: return "usage";
    case StatusKind::notFound: return "not found";
    case StatusKind::cannotRead: return "cannot read";
    case StatusKind::cannotWrite: return "cannot write";
    case StatusKind::noOverlap: return "no overlap";
    case StatusKind::tooFewPoints: return "too few points";
    case StatusKind::cancelled: return "cancelled";
    case StatusKind::outOfMemory: return "out of memory";
    case StatusKind::internal: return "internal";
    }
    return "internal";
}

}  // namespace fz
