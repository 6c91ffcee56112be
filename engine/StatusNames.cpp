// The names of the fz API's status kinds and point statuses, as the CSV,
// the vectors and Python spell them.
#include "FZStatus.h"
#include "FZTiePoints.h"

namespace fz {

// Returns string literals, so the pointer stays good for the whole run and the caller frees
// nothing. The texts are part of the output, so changing one changes what readers of that output
// must match.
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
    // Reached only by a value outside the enumerators above, such as a cast integer; it then reads
    // the same as StatusKind::internal.
    return "internal";
}

// Several texts carry spaces where the enumerator has none: belowThreshold becomes "below
// threshold".
const char* statusName(PointStatus status) noexcept
{
    switch (status) {
    case PointStatus::accepted: return "accepted";
    case PointStatus::belowThreshold: return "below threshold";
    case PointStatus::outside: return "outside";
    case PointStatus::nodata: return "nodata";
    case PointStatus::inconsistent: return "inconsistent";
    case PointStatus::outlier: return "outlier";
    case PointStatus::failed: return "failed";
    case PointStatus::cancelled: return "cancelled";
    case PointStatus::unreadable: return "unreadable";
    }
    // Unlike the fallback for kinds, this word belongs to no listed status.
    return "unknown";
}

}  // namespace fz
