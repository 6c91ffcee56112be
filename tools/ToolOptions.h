// What the command line asked for, parsed and checked.
#ifndef FZ_TOOLS_TOOL_OPTIONS_H
#define FZ_TOOLS_TOOL_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

#include "FZAdjust.h"
#include "FZTiePointDataset.h"

namespace fz {

struct ToolOptions {
    std::vector<std::string> rasters;
    /// --list: the file that named the rasters, an input too.
    std::string listFile;
    PlanOptions plan;
    DatasetJob job;
    std::size_t minMatches = 1;
    std::string csv, vectors, vrtFolder, warpFolder, png;
    WarpOptions warp;
    PictureOptions picture;
    /// --adjust: one correction per raster after the matching, with the
    /// corrected rasters and the report it writes.
    bool adjust = false;
    AdjustSettings adjustment;
    std::string correctFolder, report, adjustPng;
    CorrectOptions correct;
    bool quiet = false;
    /// --read auto: the working set in memory when it fits, see ToolRun.
    bool chooseReading = true;
    /// The embedded run: into `sampleFolder`, or a new temporary folder.
    bool sample = false;
    std::string sampleFolder;
    /// Only write the sample rasters into this folder.
    std::string writeSampleFolder;
    int sampleSize = 1024;
    int sampleRasters = 4;
};

enum class ParseOutcome { run, exitOk, usageError, readError };

/// Parses argv. Prints --help and --version to stdout (exitOk) and a usage
/// error as one line naming the flag to stderr (usageError); a list file
/// that cannot be read is a readError.
ParseOutcome parseToolOptions(int argc, char** argv, ToolOptions& options);

/// "fz-tiepoints" and the library's version.
std::string toolVersion();

}  // namespace fz

#endif
