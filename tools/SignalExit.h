// How the tool ends on a signal: SIGINT and SIGTERM leave no output half
// written, and a reader that closes the tool's stdout ends that output only.
#ifndef FZ_TOOLS_SIGNAL_EXIT_H
#define FZ_TOOLS_SIGNAL_EXIT_H

namespace fz {

/// Ignores SIGPIPE, so that a write to a closed pipe fails with EPIPE as a
/// write error of its output. Blocks SIGINT and SIGTERM in every thread
/// (call it first, before any thread is started) and waits for them in a
/// thread of its own, which removes the outputs being written
/// (discardUnfinishedOutputs) and then ends the process by the same signal,
/// so that the shell sees 130 or 143 and a script stops as it should.
void endCleanlyOnSignals();

}  // namespace fz

#endif
