// fz-tiepoints: tie points, GCPs and co-registered rasters for a dataset of
// overlapping rasters. The work is the library's (FZTiePointDataset.h); this
// program parses the command line, names the files and returns the status.
#include <malloc.h>
#include <sys/resource.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include "SampleRun.h"
#include "SignalExit.h"
#include "ToolOptions.h"
#include "ToolRun.h"

int main(int argc, char** argv)
{
    // First, before any thread starts: they inherit the blocked signals.
    fz::endCleanlyOnSignals();
    // GDAL's own messages are never printed: every failure the tool meets
    // comes back from the library with its reason, in one line of ours.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    // The working set already holds its images in memory; GDAL's block cache
    // (5 % of the machine's memory by default) would keep a second copy of
    // every raster read, so that the peak grew with the dataset instead of
    // with --max-open. A GDAL_CACHEMAX the user set wins.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr)
        GDALSetCacheMax64(GIntBig(64) << 20);
    // A working image is tens of megabytes. glibc raises its mmap threshold
    // each time such a block is freed, after which the next ones come from
    // the heaps of the threads that opened them and stay there when the
    // working set lets them go; a fixed threshold hands each back at once.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Matching a point frees its buffers at the top of its thread's heap;
    // glibc's default trims the heap there at 128 KiB, so the next point
    // faulted the same pages in again, and the page faults of many threads
    // queue on the kernel's locks (most of the system time at 8 threads).
    // Up to 16 MiB of such room stays with each heap instead.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    // Reading from the files, every worker opens the rasters of the pairs it
    // works on; the library counts the descriptors it may open, and the
    // soft limit is raised to the hard one first, as far as it goes.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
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
