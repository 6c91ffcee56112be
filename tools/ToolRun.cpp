/*
 * Carries one job from checked options to an exit status: refuse bad outputs, plan, match, write,
 * summarise and, when asked, adjust. execute() sets the order, and the other methods share state
 * that it fills step by step: datasetPlan, then rasterNames, from which output paths are built,
 * then datasetResult, then adjusted. A method that runs too early finds its input empty, so a new
 * step belongs after the one that fills what it reads. The messages go to stderr, because stdout
 * may carry the CSV. When several things go wrong, a failed match run decides the exit status
 * before a failed write, and that before too few points.
 */
#include "ToolRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <unistd.h>

#include "InputFiles.h"
#include "OutputNames.h"
#include "Progress.h"

namespace fz {

namespace {

/// The machine's memory, or the process's memory limit (its cgroup's) when
/// lower; 0 when neither can be read.
double memoryAvailable()
{
    // sysconf gives -1 for a value it cannot tell, which leaves the total at 0, meaning unknown.
    // The product is taken in double, so it cannot overflow a long.
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    double total = pages > 0 && page > 0 ? double(pages) * double(page) : 0;
    // "max" when there is no limit, which does not read as a number.
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    double cap = 0;
    // The limit replaces the total when it is lower or the total is unknown: 16 GiB of memory
    // under a limit of 4 GiB counts as 4 GiB.
    if (limit >> cap && cap > 0 && (total == 0 || cap < total))
        total = cap;
    return total;
}

constexpr double pi = 3.14159265358979323846;

/// A file the tool will write: its folder exists and is writable, and the
/// file, if there, is a writable file.
bool writableFile(const char* flag, const std::string& path)
{
    // An empty path is a flag that was not given, and "-" is how --csv names stdout; neither has a
    // folder to look at.
    if (path.empty() || path == "-")
        return true;
    std::error_code ec;
    const std::filesystem::path file(path);
    // A bare name such as "points.csv" has an empty parent path, so the current folder is tested
    // in its place.
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    // Stays null while no obstacle is found and so doubles as the result. The folder has to be
    // writable even when the file exists, because an output is first written under a temporary
    // name beside it and then renamed.
    const char* why = nullptr;
    if (std::filesystem::is_directory(file, ec))
        why = "it is a folder";
    else if (!std::filesystem::is_directory(folder, ec))
        why = "its folder does not exist";
    else if (access(folder.c_str(), W_OK) != 0 ||
             (std::filesystem::exists(file, ec) && access(file.c_str(), W_OK) != 0))
        why = std::strerror(EACCES);
    if (why != nullptr)
        std::fprintf(stderr, "fz-tiepoints: %s: cannot write %s: %s\n", flag, path.c_str(), why);
    return why == nullptr;
}

/// A folder the tool will write into: there and writable, or made later
/// inside the nearest folder that is there and writable. Nothing is made
/// before the run has something to put in it.
bool writableFolder(const char* flag, const std::string& path)
{
    if (path.empty())
        return true;
    std::error_code ec;
    std::filesystem::path folder(path);
    const char* why = nullptr;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
        why = "it is not a folder";
    } else {
        // Climbs to the nearest ancestor that exists: for out/a/b with just out there it stops at
        // out, whose permissions decide whether the rest can be made. A relative path of which
        // nothing exists runs empty and becomes the current folder.
        while (!folder.empty() && !std::filesystem::exists(folder, ec))
            folder = folder.parent_path();
        if (folder.empty())
            folder = ".";
        // The case of a path that leads through a plain file, such as data.tif/vrt.
        if (!std::filesystem::is_directory(folder, ec))
            why = "a part of its path is not a folder";
        else if (access(folder.c_str(), W_OK) != 0)
            why = std::strerror(EACCES);
    }
    if (why != nullptr)
        std::fprintf(stderr, "fz-tiepoints: %s: cannot write into %s: %s\n", flag, path.c_str(),
                     why);
    return why == nullptr;
}

/// Makes `folder` for the first file that goes in, `made` when it was not
/// there; false, with `error`.
bool makeFolder(const std::string& folder, bool& made, std::string& error)
{
    std::error_code ec;
    // create_directories returns true when it made something. The "|| made" keeps that mark over
    // later calls for the same folder, which find it there, so the caller has to start with `made`
    // false.
    made = std::filesystem::create_directories(folder, ec) || made;
    // Success is judged by the folder being there, because create_directories also returns false
    // for one that existed before.
    if (std::filesystem::is_directory(folder))
        return true;
    error = "cannot make " + folder + (ec ? ": " + ec.message() : "");
    return false;
}

// Describes a fitted model for the summary line of its pair, with the model's note in brackets
// when it has one. A pair without a model shows the note alone, since it has no figures to print.
std::string modelText(const FittedModel& m)
{
    const std::string note = m.note.empty() ? "" : " (" + m.note + ")";
    if (m.kind == ModelKind::none)
        return "no model" + note;
    char text[200];
    // The rotation is held in radians and shown in degrees: 0.01 prints as 0.573. snprintf cuts a
    // text longer than the buffer and does not write past it.
    std::snprintf(text, sizeof text,
                  "%s shift %.2f %.2f px, turn %.3f deg, scale %.4f %.4f, RMSE %.3f px",
                  m.kind == ModelKind::affine ? "affine" : "projective", m.shiftX, m.shiftY,
                  m.rotation * 180 / pi, m.scaleX, m.scaleY, m.rmse);
    return text + note;
}

// Lists the statuses that occurred as "COUNT NAME", joined by commas, or "none". The loop starts
// at 1 and so relies on status 0 being the accepted one.
std::string rejectedText(const PointCounts& c)
{
    std::string text;
    for (int s = 1; s < pointStatusCount; ++s) {
        if (c.byStatus[s] == 0)
            continue;
        text += (text.empty() ? "" : ", ") + std::to_string(c.byStatus[s]) + " " +
                statusName(PointStatus(s));
    }
    return text.empty() ? "none" : text;
}

}  // namespace

// Counts afresh from the records at each call. The status value is the index into byStatus, so a
// new status has to lie below pointStatusCount, and the entries of byStatus add up to `tried`.
PointCounts countPoints(const TiePointResult& result)
{
    PointCounts c;
    for (const TiePointRecord& r : result.points) {
        ++c.tried;
        ++c.byStatus[int(r.status)];
    }
    c.accepted = c.byStatus[int(PointStatus::accepted)];
    return c;
}

// Runs before the plan exists, so it compares just the paths the command line names. The files
// made inside the output folders get their names from the plan and are tested later, by
// checkPairOutputs and checkAdjustment.
bool ToolRun::checkCollisions() const
{
    std::vector<std::string> inputs = options.rasters;
    if (!options.listFile.empty())
        inputs.push_back(options.listFile);
    const InputFiles read(inputs);
    // The order counts: five files come first, then three folders, and the inner loop tells them
    // apart by "i < 5". A new file flag belongs among the files, and that limit has to grow with
    // it.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--csv", &options.csv},          {"--vector", &options.vectors},
        {"--png", &options.png},          {"--report", &options.report},
        {"--adjust-png", &options.adjustPng},
        {"--vrt", &options.vrtFolder},    {"--warp", &options.warpFolder},
        {"--correct", &options.correctFolder}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        const auto& [flag, path] = outputs[i];
        if (path->empty() || *path == "-")
            continue;
        if (const std::string* input = read.find(*path)) {
            std::fprintf(stderr, "fz-tiepoints: %s %s is the input %s: it would be "
                                 "overwritten\n", flag, path->c_str(), input->c_str());
            return false;
        }
        // Files only: the VRT, warp and corrected folders may be one, their
        // files' names differ.
        for (std::size_t j = 0; j < i && i < 5; ++j) {
            const auto& [other, otherPath] = outputs[j];
            // Since j stays below i, two flags are compared once, and the message names the later
            // one first.
            if (!otherPath->empty() && InputFiles::same(*otherPath, *path)) {
                std::fprintf(stderr, "fz-tiepoints: %s %s is also the %s file: each output "
                                     "needs a name of its own\n", flag, path->c_str(), other);
                return false;
            }
        }
    }
    return true;
}

// Tests the files the pairs would get against the inputs, because an output folder that is no
// input itself may hold one. With b.tif matched on a.tif, an input named b_on_a.tif in the warp
// folder would be replaced. It needs the plan and rasterNames.
bool ToolRun::checkPairOutputs() const
{
    if (options.vrtFolder.empty() && options.warpFolder.empty())
        return true;
    const InputFiles read(options.rasters);
    for (const PlannedPair& planned : datasetPlan.pairs) {
        // pairStem and warpedPath take a PairResult but read just its two indices, so an otherwise
        // blank one yields the names before any result exists.
        PairResult pair;
        pair.first = planned.first;
        pair.second = planned.second;
        const std::pair<const char*, std::string> files[] = {
            {"--vrt", options.vrtFolder.empty() ? "" : options.vrtFolder + "/" + pairStem(pair) + ".vrt"},
            {"--warp", options.warpFolder.empty() ? "" : warpedPath(pair)}};
        for (const auto& [flag, path] : files) {
            const std::string* input = path.empty() ? nullptr : read.find(path);
            if (input != nullptr) {
                std::fprintf(stderr, "fz-tiepoints: %s: the pair's file %s is the input %s: "
                                     "it would be overwritten\n", flag, path.c_str(),
                             input->c_str());
                return false;
            }
        }
    }
    return true;
}

bool ToolRun::checkWindows() const
{
    const MatchSettings& s = job.settings;
    for (const RasterInfo& r : datasetPlan.rasters) {
        // A last pixel covered in part counts as a whole one: 1001 pixels at factor 2 make 501
        // working pixels, so a template 501 wide still passes.
        const double w = std::ceil(r.width / job.factor), h = std::ceil(r.height / job.factor);
        if (s.templateWidth <= w && s.templateHeight <= h)
            continue;
        std::fprintf(stderr, "fz-tiepoints: --template %dx%d is larger than \"%s\", %.0f x %.0f "
                             "working pixels at --factor %g: give a smaller template or factor\n",
                     s.templateWidth, s.templateHeight, r.path.c_str(), w, h, job.factor);
        return false;
    }
    return true;
}

// Fills rasterNames, indexed like the plan's rasters, from all paths and pairs at once. It has to
// follow planning and come before pairStem, correctedPath and the summary, whose at() would throw
// on an empty list.
void ToolRun::nameRasters()
{
    std::vector<std::string> paths;
    for (const RasterInfo& r : datasetPlan.rasters)
        paths.push_back(r.path);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const PlannedPair& pair : datasetPlan.pairs)
        pairs.emplace_back(pair.first, pair.second);
    rasterNames = rasterOutputNames(paths, pairs);
}

// The && chain stops at the first flag that fails, so one message is printed. It needs nothing
// from the plan and so runs ahead of it, before time is spent on the rasters.
bool ToolRun::checkOutputs() const
{
    return writableFile("--csv", options.csv) && writableFile("--vector", options.vectors) &&
           writableFile("--png", options.png) && writableFolder("--vrt", options.vrtFolder) &&
           writableFolder("--warp", options.warpFolder) &&
           writableFile("--report", options.report) &&
           writableFile("--adjust-png", options.adjustPng) &&
           writableFolder("--correct", options.correctFolder);
}

std::string ToolRun::correctedPath(std::size_t raster) const
{
    return correctedFile(options.correctFolder, rasterNames.at(raster), options.correct);
}

// Tests what --adjust was told before the matching starts, so that a wrong reference or a
// corrected raster that would replace an input costs no run. It reads the plan's rasters and,
// through correctedPath, their output names.
bool ToolRun::checkAdjustment() const
{
    if (!options.adjust)
        return true;
    for (const std::string& reference : options.adjustment.references) {
        bool found = false;
        for (const RasterInfo& r : datasetPlan.rasters)
            found = found || InputFiles::same(reference, r.path);
        if (!found) {
            std::fprintf(stderr, "fz-tiepoints: --reference %s is not a raster of the dataset\n",
                         reference.c_str());
            return false;
        }
    }
    if (options.correctFolder.empty())
        return true;
    const InputFiles read(options.rasters);
    // adjust() may write a corrected raster for each entry of the plan, so each of those paths is
    // tested.
    for (std::size_t i = 0; i < datasetPlan.rasters.size(); ++i) {
        const std::string path = correctedPath(i);
        if (const std::string* input = read.find(path)) {
            std::fprintf(stderr, "fz-tiepoints: --correct: the corrected raster %s is the input "
                                 "%s: it would be overwritten\n", path.c_str(), input->c_str());
            return false;
        }
    }
    return true;
}

// Computes the corrections from the finished matches and writes their outputs, so datasetPlan and
// datasetResult have to be complete. When the adjustment itself fails, nothing is written and its
// status decides the exit status.
int ToolRun::adjust()
{
    adjusted = adjustDataset(datasetPlan, datasetResult, options.adjustment);
    if (!adjusted.status.ok()) {
        std::fprintf(stderr, "fz-tiepoints: --adjust: %s\n", adjusted.status.message.c_str());
        return exitFor(adjusted.status.kind);
    }
    bool ok = true;
    // Prints a failure under its flag and folds it into `ok`, which decides the exit status at the
    // end. The value returned is for this one output, so that a file is recorded as written only
    // if it was.
    auto written = [&](const char* flag, const Status& status) {
        if (!status.ok())
            std::fprintf(stderr, "fz-tiepoints: %s: %s\n", flag, status.message.c_str());
        ok = ok && status.ok();
        return status.ok();
    };
    if (!options.report.empty() && written("--report", writeAdjustReport(options.report, adjusted)))
        writtenFiles.push_back(options.report);
    if (!options.adjustPng.empty() &&
        written("--adjust-png", writeAdjustPicture(options.adjustPng, datasetPlan, datasetResult,
                                                   adjusted, options.picture)))
        writtenFiles.push_back(options.adjustPng);
    if (!options.correctFolder.empty()) {
        bool made = false;
        std::string error;
        std::size_t count = 0;
        // The folder is made here, when there is something to put in it. In the loop each call
        // adds 1 for a raster written and 0 for one that failed.
        if (!makeFolder(options.correctFolder, made, error))
            written("--correct", {StatusKind::cannotWrite, error});
        else
            for (std::size_t i = 0; i < datasetPlan.rasters.size() && ok; ++i)
                count += written("--correct", writeCorrectedRaster(correctedPath(i), datasetPlan,
                                                                   adjusted, i, options.correct));
        if (count > 0)
            writtenFiles.push_back(std::to_string(count) + " corrected rasters in " +
                                   options.correctFolder);
    }
    // --quiet drops the notes and the figures per raster; the exit status is the same as at the
    // end.
    if (options.quiet)
        return ok ? exitDone : exitReadWrite;
    for (const std::string& note : adjusted.notes)
        std::fprintf(stderr, "fz-tiepoints: note: %s\n", note.c_str());
    // The corrections run parallel to the plan's rasters, so the same index finds the name.
    for (std::size_t i = 0; i < adjusted.rasters.size(); ++i) {
        const RasterCorrection& c = adjusted.rasters[i];
        std::fprintf(stderr,
                     "adjusted %s: %s%s, %+.3f %+.3f px (%+.3f %+.3f map units) +- %.3f %.3f px; "
                     "rms %.3f -> %.3f px over %zu points of %zu pairs\n",
                     rasterNames.at(i).c_str(), adjustModelName(c.model),
                     c.fixed ? " (fixed)" : "", c.shiftX, c.shiftY, c.mapShiftX, c.mapShiftY,
                     c.sigmaX, c.sigmaY, c.rmsBefore, c.rmsAfter, c.points, c.pairs);
    }
    return ok ? exitDone : exitReadWrite;
}

// The second raster comes first because its pixels are what the VRT and the warp hold: with a as
// first and b as second the stem is b_on_a. removeStale takes names of this form apart, so the two
// have to change together.
std::string ToolRun::pairStem(const PairResult& pair) const
{
    return rasterNames.at(pair.second) + "_on_" + rasterNames.at(pair.first);
}

// Maps the kind of a failed status to the exit status of the process. A kind not listed, including
// one added later, ends as a read or write error.
ExitStatus exitFor(StatusKind kind)
{
    switch (kind) {
    case StatusKind::ok: return exitDone;
    case StatusKind::usage: return exitUsage;
    case StatusKind::noOverlap:
    case StatusKind::tooFewPoints: return exitTooFewMatches;
    default: return exitReadWrite;
    }
}

std::string ToolRun::warpedPath(const PairResult& pair) const
{
    return options.warpFolder + "/" + pairStem(pair) + ".tif";
}

// Writes the CSV, the vectors, the files per pair and the picture in turn, and goes on after a
// failure so that the other outputs still come out. False means that something could not be
// written. Pairs whose points do not suffice are counted in pairsUnwritten instead, which
// execute() turns into a different exit status.
bool ToolRun::writeOutputs()
{
    bool ok = true;
    // A pair whose points cannot carry GCPs leaves its outputs unwritten
    // (exit 3); any other failure to write is exit 1.
    bool pairShort = false;
    auto written = [&](const char* flag, const Status& status) {
        if (status.ok())
            return true;
        std::fprintf(stderr, "fz-tiepoints: %s: %s\n", flag, status.message.c_str());
        if (status.kind == StatusKind::tooFewPoints)
            pairShort = true;
        else
            ok = false;
        return false;
    };
    bool vrtFolderMade = false, warpFolderMade = false;
    // Makes the folder when the first pair has a file for it. A failure is reported through
    // written() and so counts as a failed write, and the file itself is not tried.
    auto inFolder = [&](const char* flag, const std::string& folder, bool& made) {
        std::string error;
        return makeFolder(folder, made, error) ||
               written(flag, {StatusKind::cannotWrite, error});
    };
    auto wrote = [this](const std::string& what) { writtenFiles.push_back(what); };
    if (options.csv == "-") {
        // A reader that goes away (| head) ends this output only: SIGPIPE
        // is ignored, and its EPIPE fails the stream.
        errno = 0;
        // errno was cleared just before, so a reason quoted here cannot be a leftover from an
        // earlier call.
        if (!writeTiePointCsv(std::cout, datasetPlan, datasetResult).ok())
            written("--csv", {StatusKind::cannotWrite,
                              std::string("cannot write the CSV to stdout") +
                                  (errno != 0 ? std::string(": ") + std::strerror(errno) : "")});
    } else if (!options.csv.empty() &&
               written("--csv", writeTiePointCsv(options.csv, datasetPlan, datasetResult))) {
        wrote(options.csv);
    }
    if (!options.vectors.empty() &&
        written("--vector", writeTiePointVectors(options.vectors, datasetPlan, datasetResult)))
        wrote(options.vectors);
    // Bare names of the files this run wrote: their number goes into the summary, and removeStale
    // spares them.
    std::set<std::string> vrts, warps;
    for (const PairResult& pair : datasetResult.pairs) {
        if (options.vrtFolder.empty() && options.warpFolder.empty())
            break;
        // A pair that failed is named by the run's own message.
        if (pair.result.status.failed())
            continue;
        // An affine transformation has six unknowns and each point gives two equations, so three
        // points are the fewest that can fix it.
        if (countPoints(pair.result).accepted < 3) {
            std::fprintf(stderr, "fz-tiepoints: %s: too few accepted points for GCPs: no %s\n",
                         pairStem(pair).c_str(),
                         options.vrtFolder.empty()   ? "warp"
                         : options.warpFolder.empty() ? "VRT"
                                                      : "VRT and no warp");
            ++pairsUnwritten;
            continue;
        }
        const std::string vrt = pairStem(pair) + ".vrt";
        // Cleared for each pair, so a pair refused for both its VRT and its warp adds one to the
        // count below, not two.
        pairShort = false;
        if (!options.vrtFolder.empty() && inFolder("--vrt", options.vrtFolder, vrtFolderMade) &&
            written("--vrt", writeGcpVrt(options.vrtFolder + "/" + vrt, datasetPlan, pair)))
            vrts.insert(vrt);
        if (!options.warpFolder.empty() && inFolder("--warp", options.warpFolder, warpFolderMade) &&
            written("--warp", warpPair(warpedPath(pair), datasetPlan, pair, options.warp)))
            warps.insert(pairStem(pair) + ".tif");
        pairsUnwritten += pairShort;
    }
    // A folder this run made and could put nothing in goes again.
    std::error_code ec;
    // remove() takes a folder away only if it is empty, and with an error code it reports failure
    // without throwing. A folder that stood before the run has its mark false and stays.
    if (vrtFolderMade && vrts.empty())
        std::filesystem::remove(options.vrtFolder, ec);
    if (warpFolderMade && warps.empty())
        std::filesystem::remove(options.warpFolder, ec);
    if (!options.vrtFolder.empty()) {
        // Comes after all pairs are done, when the set of names written is complete; earlier,
        // files still to be replaced would look stale.
        removeStale(options.vrtFolder, ".vrt", vrts);
        wrote(std::to_string(vrts.size()) + " VRTs in " + options.vrtFolder);
    }
    if (!options.warpFolder.empty()) {
        removeStale(options.warpFolder, ".tif", warps);
        wrote(std::to_string(warps.size()) + " co-registered rasters in " + options.warpFolder);
    }
    if (!options.png.empty() &&
        written("--png", writeTiePointPicture(options.png, datasetPlan, datasetResult,
                                              options.picture)))
        wrote(options.png);
    return ok;
}

// Deletes pair files an earlier run left, so that the folder does not mix results. A file goes
// only if it is a regular file with this extension, was not written by this run, and has a stem
// made of two raster names of this dataset in the order of a pair. Anything else in the folder
// stays.
void ToolRun::removeStale(const std::string& folder, const std::string& extension,
                          const std::set<std::string>& written) const
{
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < rasterNames.size(); ++i)
        byName.emplace(rasterNames[i], i);
    // SECOND_on_FIRST, the first raster before the second in the dataset:
    // a name this run could have written.
    auto ofThisDataset = [&byName](const std::string& stem) {
        // A raster name may itself contain "_on_", so each place it occurs is tried: "c_on_b_on_a"
        // is read as c on b_on_a and then as c_on_b on a. The 4 is the length of that separator.
        for (std::size_t at = stem.find("_on_"); at != std::string::npos;
             at = stem.find("_on_", at + 1)) {
            const auto second = byName.find(stem.substr(0, at));
            const auto first = byName.find(stem.substr(at + 4));
            // With a at index 0 and b at 1, "b_on_a" qualifies and "a_on_b" does not.
            if (second != byName.end() && first != byName.end() &&
                first->second < second->second)
                return true;
        }
        return false;
    };
    std::error_code ec;
    // Names are gathered first and removed afterwards, because it is unspecified whether a
    // directory iterator notices a file deleted under it. Sorting gives the notes a steady order.
    std::vector<std::filesystem::path> stale;
    // If the folder cannot be opened, for instance because it was just removed as empty, the
    // iterator made with an error code is at its end and the loop does nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::filesystem::path& file = entry.path();
        if (entry.is_regular_file(ec) && file.extension() == extension &&
            written.count(file.filename().string()) == 0 && ofThisDataset(file.stem().string()))
            stale.push_back(file);
    }
    std::sort(stale.begin(), stale.end());
    for (const std::filesystem::path& file : stale) {
        // A stale file that cannot be removed gets no note and does not change the exit status.
        if (!std::filesystem::remove(file, ec))
            continue;
        if (!options.quiet)
            std::fprintf(stderr, "fz-tiepoints: note: removed %s, left by an earlier run: this "
                                 "run wrote no such pair\n", file.c_str());
    }
}

// Prints a line for each pair and then the totals. A pair that failed shows its message and adds
// nothing to the point totals, though it still counts among the pairs of the dataset line.
void ToolRun::printSummary() const
{
    if (options.quiet)
        return;
    PointCounts all;
    for (const PairResult& pair : datasetResult.pairs) {
        if (pair.result.status.failed()) {
            std::fprintf(stderr, "%s - %s: not matched: %s\n", rasterNames.at(pair.first).c_str(),
                         rasterNames.at(pair.second).c_str(), pair.result.status.message.c_str());
            continue;
        }
        const PointCounts c = countPoints(pair.result);
        std::fprintf(stderr, "%s - %s: %zu points, %zu accepted, rejected: %s; %s; %.2f s\n",
                     rasterNames.at(pair.first).c_str(), rasterNames.at(pair.second).c_str(),
                     c.tried,
                     c.accepted, rejectedText(c).c_str(), modelText(pair.result.model).c_str(),
                     pair.seconds);
        all.tried += c.tried;
        all.accepted += c.accepted;
        for (int s = 0; s < pointStatusCount; ++s)
            all.byStatus[s] += c.byStatus[s];
    }
    // The share is worked out only when points were tried, which avoids dividing by zero: 50
    // accepted of 200 print as 25.0 %.
    std::fprintf(stderr,
                 "dataset: %zu rasters, %zu pairs, %zu points, %zu accepted (%.1f %%), "
                 "rejected: %s; %.2f s; at most %zu images open\n",
                 datasetPlan.rasters.size(), datasetResult.pairs.size(), all.tried, all.accepted,
                 all.tried ? 100.0 * all.accepted / all.tried : 0.0, rejectedText(all).c_str(),
                 datasetResult.seconds, datasetResult.peakOpen);
    if (datasetPlan.pairsBeyondBound > 0)
        std::fprintf(stderr,
                     "dataset: %zu more pairs whose footprints' boxes meet left out: at most "
                     "%zu partners a raster (--max-pairs)\n",
                     datasetPlan.pairsBeyondBound, options.plan.maxPartners);
    if (!writtenFiles.empty()) {
        std::string list;
        for (const std::string& file : writtenFiles)
            list += (list.empty() ? "" : ", ") + file;
        std::fprintf(stderr, "written: %s\n", list.c_str());
    }
}

// Returns the index of the first matched pair with too few accepted points, or -1. Index 0 is a
// valid answer, so the caller has to test for 0 or more. With --min-matches 0 no pair can fall
// short.
long ToolRun::pairBelowMinimum() const
{
    for (std::size_t i = 0; i < datasetResult.pairs.size(); ++i)
        if (!datasetResult.pairs[i].result.status.failed() &&
            countPoints(datasetResult.pairs[i].result).accepted < options.minMatches)
            return long(i);
    return -1;
}

// Estimates, in working pixels, the two amounts memoryReadsFaster weighs against each other:
// loading every raster whole once, or reading the windows of all points. It depends on the plan's
// sizes and points and reads no image.
ReadingWork ToolRun::readingWork() const
{
    const double s = job.factor;
    ReadingWork work;
    for (const RasterInfo& r : datasetPlan.rasters)
        work.rasterPixels += std::ceil(r.width / s) * std::ceil(r.height / s);
    // A window size planned for the pair wins; 0 there means that the one from the command line
    // applies.
    const auto side = [](int planned, int asked) { return double(planned > 0 ? planned : asked); };
    const MatchSettings& settings = job.settings;
    for (const PlannedPair& pair : datasetPlan.pairs) {
        const double templ = side(pair.templateWidth, settings.templateWidth) *
                             side(pair.templateHeight, settings.templateHeight);
        const double search = side(pair.searchWidth, settings.searchWidth) *
                              side(pair.searchHeight, settings.searchHeight);
        // For example, 100 points with a 21x21 template and a 41x41 search window add 2 * 100 *
        // (441 + 1681) = 424400 pixels.
        work.windowPixels += 2 * double(pair.points.size()) * (templ + search);
    }
    work.rasters = datasetPlan.rasters.size();
    // The number 0 stands for every core, so it is replaced by their count before it enters the
    // estimate.
    work.threads = settings.threads > 0 ? settings.threads : availableCores();
    return work;
}

// Settles --read auto, once the plan gives sizes and points and before runDataset reads
// job.holdInMemory. With --read memory or files it returns at once and the user's choice stands.
void ToolRun::chooseReading()
{
    if (!options.chooseReading || !job.holdInMemory)
        return;
    const double s = job.factor;
    double largest = 0;
    for (const RasterInfo& r : datasetPlan.rasters)
        largest = std::max(largest, std::ceil(r.width / s) * std::ceil(r.height / s));
    // No more images are held than may be open, nor more than there are rasters. Assuming that all
    // of them are as big as the largest gives an upper bound.
    const std::size_t held = std::min(job.maxOpen, datasetPlan.rasters.size());
    // A working pixel is counted as one byte: four images of 10000 x 10000 need 400 million bytes,
    // about 381 MiB, which fits the 4 GiB a machine with 16 GiB allows.
    const double needed = largest * double(held);
    const double budget = memoryAvailable() / 4;
    // A budget of 0 means that the memory could not be read; it is then no reason against holding
    // the images, and the estimate of the reading work decides alone.
    if (budget <= 0 || needed <= budget) {
        job.holdInMemory = memoryReadsFaster(readingWork());
        return;
    }
    job.holdInMemory = false;
    if (!options.quiet)
        std::fprintf(stderr,
                     "fz-tiepoints: note: reading windows from the files: %zu images of up to "
                     "%.0f MiB held in memory would pass %.0f MiB, a quarter of the memory "
                     "available (--read memory holds them anyway)\n",
                     held, largest / (1 << 20), budget / (1 << 20));
}

// Checks go from cheap to costly: names and permissions first, then the plan, then what needs the
// plan, and the matching last. Each early return has printed its reason, and until the matching is
// over no output has been written.
int ToolRun::execute()
{
    if (!checkCollisions())
        return exitUsage;
    if (!checkOutputs())
        return exitReadWrite;
    datasetPlan = planDataset(options.rasters, options.plan, options.job.maxOpen);
    if (!datasetPlan.status.ok()) {
        std::fprintf(stderr, "fz-tiepoints: %s\n", datasetPlan.status.message.c_str());
        return exitFor(datasetPlan.status.kind);
    }
    nameRasters();
    // Has to follow nameRasters, since two of these checks build output paths from rasterNames.
    if (!checkWindows() || !checkPairOutputs() || !checkAdjustment())
        return exitUsage;
    for (const std::string& note : datasetPlan.notes)
        if (!options.quiet)
            std::fprintf(stderr, "fz-tiepoints: note: %s\n", note.c_str());
    if (datasetPlan.pairs.empty()) {
        std::fprintf(stderr, "fz-tiepoints: no two rasters overlap enough to match: no pair, "
                             "no tie points\n");
        return exitTooFewMatches;
    }
    // The points of all pairs together are what the progress display counts towards.
    std::size_t total = 0;
    for (const PlannedPair& pair : datasetPlan.pairs)
        total += pair.points.size();
    chooseReading();
    // The fault check's hook: the tool stops itself between planning and
    // matching, so that the check can change a raster at that very point
    // and let the tool go on (SIGCONT), with no race against the run.
    if (std::getenv("FZ_TIEPOINTS_STOP_BEFORE_MATCHING") != nullptr)
        std::raise(SIGSTOP);
    Progress progress(total, options.quiet);
    // The callback refers to the local `progress`, so it may be called only while execute() is
    // running.
    job.progress = [&](std::size_t done, std::size_t pairs, std::size_t points) {
        progress.update(done, pairs, points);
    };
    datasetResult = runDataset(datasetPlan, job);
    progress.finish();
    const Status& run = datasetResult.status;
    const bool anyMatched =
        std::any_of(datasetResult.pairs.begin(), datasetResult.pairs.end(),
                    [](const PairResult& pair) { return !pair.result.status.failed(); });
    // Only a run without a single matched pair ends here, before any output is written.
    if (!run.ok() && !anyMatched) {
        std::fprintf(stderr, "fz-tiepoints: %s\n", run.message.c_str());
        return exitFor(run.kind);
    }
    // A raster that failed failed its own pairs: the others are written.
    const bool written = writeOutputs();
    printSummary();
    // Part of the run failed. The matched pairs have been written and summarised by now, but the
    // exit status is that of the failure and the adjustment is not run.
    if (!run.ok()) {
        std::size_t failed = 0, unreadable = 0;
        for (const PairResult& pair : datasetResult.pairs) {
            // The bool adds 1 for each failed pair.
            failed += pair.result.status.failed();
            unreadable += std::size_t(std::count_if(
                pair.result.points.begin(), pair.result.points.end(),
                [](const TiePointRecord& r) { return r.status == PointStatus::unreadable; }));
        }
        std::fprintf(stderr, "fz-tiepoints: %s (%zu of %zu pairs not matched, %zu points unreadable)\n",
                     run.message.c_str(), failed, datasetPlan.pairs.size(), unreadable);
        return exitFor(run.kind);
    }
    if (!written)
        return exitReadWrite;
    // Reached when the matching and the writing above have both succeeded. It comes before the
    // tests for too few points, so the corrections can be written even though the run then ends
    // with exitTooFewMatches.
    if (options.adjust)
        if (const int status = adjust(); status != exitDone)
            return status;
    if (pairsUnwritten > 0) {
        std::fprintf(stderr, "fz-tiepoints: %zu pairs whose accepted tie points cannot carry "
                             "GCPs (fewer than 3, or too close to one line): their VRTs or "
                             "warps were not written\n", pairsUnwritten);
        return exitTooFewMatches;
    }
    // Tested last: the outputs are there already, so a weak pair changes just the message and the
    // exit status. Where several pairs are weak, the first one is named.
    const long weak = pairBelowMinimum();
    if (weak >= 0) {
        const PairResult& pair = datasetResult.pairs[std::size_t(weak)];
        std::fprintf(stderr, "fz-tiepoints: %s - %s: %zu accepted tie points, fewer than "
                     "--min-matches %zu\n",
                     rasterNames.at(pair.first).c_str(), rasterNames.at(pair.second).c_str(),
                     countPoints(pair.result).accepted, options.minMatches);
        return exitTooFewMatches;
    }
    return exitDone;
}

}  // namespace fz
