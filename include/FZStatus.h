// What a call of the fz API met when it could not do all it was asked: one
// kind a caller can act on and one line a person can read. The command-line
// tool maps the kinds to exit codes and Python to exception types; neither
// reads the message.
#ifndef FZ_STATUS_H
#define FZ_STATUS_H

#include <string>
#include <utility>

#include "FZExport.h"

namespace fz {

enum class StatusKind {
    ok,
    /// An argument or setting that cannot be: a size, a factor, a name, a
    /// raster without the georeferencing the call needs.
    usage,
    /// A file that does not exist.
    notFound,
    /// A raster that exists but cannot be opened, read or held.
    cannotRead,
    /// An output that cannot be written.
    cannotWrite,
    /// Rasters that do not overlap, or no pair of a dataset that does.
    noOverlap,
    /// Too few accepted points, or points too close to a line, for what was
    /// asked: a model, GCPs, a warp.
    tooFewPoints,
    /// Stopped by the caller's cancel flag; what was done is kept.
    cancelled,
    outOfMemory,
    /// Anything else: a fault of the library.
    internal,
};

/// "ok", "usage", "not found", "cannot read", "cannot write", "no overlap",
/// "too few points", "cancelled", "out of memory", "internal".
FZ_API const char* statusKindName(StatusKind kind) noexcept;

struct Status {
    StatusKind kind = StatusKind::ok;
    /// One line naming what was wrong; empty when ok.
    std::string message;

    Status() = default;
    Status(StatusKind k, std::string text) : kind(k), message(std::move(text)) {}

    bool ok() const { return kind == StatusKind::ok; }
    /// Neither done nor stopped on request.
    bool failed() const { return kind != StatusKind::ok && kind != StatusKind::cancelled; }
};

}  // namespace fz

#endif
