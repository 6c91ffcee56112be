// The embedded default: the sample dataset written, the whole job run on it
// with every output, and the errors against the known truth reported.
#ifndef FZ_TOOLS_SAMPLE_RUN_H
#define FZ_TOOLS_SAMPLE_RUN_H

#include "ToolOptions.h"

namespace fz {

/// Runs the sample job as `options` say (its outputs set to the sample's
/// folder); returns the exit status.
int runSample(const ToolOptions& options);

/// Writes the sample rasters only, and lists them on stdout.
int writeSampleOnly(const ToolOptions& options);

}  // namespace fz

#endif
