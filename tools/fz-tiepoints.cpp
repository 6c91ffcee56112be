// fz-tiepoints: tie points, GCPs and co-registered rasters for a dataset of
// overlapping rasters. The work is the library's (FZTiePointDataset.h); this
// program parses the command line, names the files and returns the status.
#include <cpl_error.h>

#include "SampleRun.h"
#include "ToolOptions.h"
#include "ToolRun.h"

int main(int argc, char** argv)
{
    // GDAL's own messages are never printed: every failure the tool meets
    // comes back from the library with its reason, in one line of ours.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    fz::ToolOptions options;
    switch (fz::parseToolOptions(argc, argv, options)) {
    case fz::ParseOutcome::exitOk:
        return fz::exitDone;
    case fz::ParseOutcome::usageError:
        return fz::exitUsage;
    case fz::ParseOutcome::readError:
        return fz::exitReadWrite;
    case fz::ParseOutcome::run:
        break;
    }
    if (!options.writeSampleFolder.empty())
        return fz::writeSampleOnly(options);
    if (options.sample)
        return fz::runSample(options);
    fz::ToolRun run(options);
    return run.execute();
}
