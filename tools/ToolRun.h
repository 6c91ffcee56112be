// One run of the tool over a dataset: outputs checked, the dataset planned
// and matched, every output written, the summary printed, the exit status.
#ifndef FZ_TOOLS_TOOL_RUN_H
#define FZ_TOOLS_TOOL_RUN_H

#include <set>
#include <string>
#include <vector>

#include "FZAdjust.h"
#include "FZTiePointDataset.h"
#include "ToolOptions.h"

namespace fz {

/// The tool's exit statuses.
/// exitTooFewMatches: no pair at all, a pair below --min-matches, or one
/// too weak for the VRT or warp asked for.
enum ExitStatus { exitDone = 0, exitReadWrite = 1, exitUsage = 2, exitTooFewMatches = 3 };

/// The exit status for a failure of the library's kind `kind`: usage 2,
/// too few points or no overlap 3, anything else 1.
ExitStatus exitFor(StatusKind kind);

class ToolRun {
public:
    explicit ToolRun(const ToolOptions& options) : options(options), job(options.job) {}

    /// The whole job; returns the exit status.
    int execute();

    const DatasetPlan& plan() const { return datasetPlan; }
    const DatasetResult& result() const { return datasetResult; }
    /// Where --warp writes the pair's co-registered raster.
    std::string warpedPath(const PairResult& pair) const;
    /// Where --correct writes raster `raster` of the plan.
    std::string correctedPath(std::size_t raster) const;

private:
    /// --read auto: the working set stays in memory only when --max-open of
    /// the dataset's largest working images fit in a quarter of the
    /// machine's memory (or of the process's memory limit); otherwise the
    /// windows are read from the files, and a note says why.
    void chooseReading();
    /// Fails, before any work, on an output that cannot be written.
    bool checkOutputs() const;
    /// Refuses, before any work, an output that is an input or another
    /// output, naming both.
    bool checkCollisions() const;
    /// Refuses a pair's VRT or warp that would be written over an input.
    bool checkPairOutputs() const;
    /// Refuses a template larger than a raster's working image, which no
    /// overlap can hold.
    bool checkWindows() const;
    /// Each raster's name in the names of its pairs' files: its base name,
    /// with its index in the plan after it ("name_3") where base names
    /// repeat, so that every pair gets files of its own.
    void nameRasters();
    /// Writes every output asked for, each folder made for its first file;
    /// false when a write failed. Counts in `pairsUnwritten` the pairs too
    /// weak for the VRT or warp asked for.
    bool writeOutputs();
    /// Removes from `folder` the SECOND_on_FIRST files of `extension` named
    /// for two of this dataset's rasters that this run did not write, so
    /// that no result of an earlier run passes for this one's; other files
    /// are left alone. A note names each removed.
    void removeStale(const std::string& folder, const std::string& extension,
                     const std::set<std::string>& written) const;
    void printSummary() const;
    /// Refuses, before any matching, a --reference that is not a raster of
    /// the dataset and a corrected raster that would be written over an
    /// input.
    bool checkAdjustment() const;
    /// --adjust: adjusts the dataset, prints each raster's correction and
    /// writes the report and the corrected rasters; the exit status.
    int adjust();
    /// The first pair with fewer accepted points than --min-matches, or -1.
    long pairBelowMinimum() const;
    std::string pairStem(const PairResult& pair) const;

    const ToolOptions& options;
    DatasetJob job;
    DatasetPlan datasetPlan;
    DatasetResult datasetResult;
    AdjustResult adjusted;
    std::size_t pairsUnwritten = 0;
    /// Per raster of the plan, its name in the names of its pairs' files.
    std::vector<std::string> rasterNames;
    /// What this run wrote, for the summary.
    std::vector<std::string> writtenFiles;
};

/// Counts of a pair's points by status.
struct PointCounts {
    std::size_t tried = 0, accepted = 0;
    std::size_t byStatus[pointStatusCount] = {};
};
PointCounts countPoints(const TiePointResult& result);

}  // namespace fz

#endif
