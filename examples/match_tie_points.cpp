// Finds tie points between overlapping rasters with the library's tie-point
// engine: a grid of template windows cut from the first raster, search
// windows cut around where a guess puts them in each other raster, and a
// block matcher between the two, on every core.
//
// With no raster given it first writes a sample pair of its own into a
// temporary folder (removed afterwards) and reports the error of the tie
// points against the transform the pair was made with. Run with --help for
// the flags.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "MatchPlot.h"
#include "SamplePair.h"
#include "TiePointRun.h"

using namespace tiepoints;

namespace tiepoints {
namespace {

// parseOptions fills this and run reads it; an empty path or raster list means that nothing was
// asked for there, so each path flag refuses an empty value.
struct Options {
    std::vector<std::string> rasters;
    MatchSettings settings;
    // Set once one of --dx, --dy, --angle or --scale is given. In a sample run it keeps the
    // caller's guess from being replaced by the sample's rough one.
    bool guessGiven = false;
    std::string csv;
    std::string png;
    std::string writeSampleTo;
    int sampleSize = 3000;
    bool help = false;
};

// The defaults in this text are typed by hand, so a change to fz::defaults, MatchSettings or
// Options has to be repeated here.
const char* const kUsage =
    "usage: match_tie_points [flags] [RASTER1 RASTER2 [RASTER...]]\n"
    "\n"
    "Matches a grid of points of RASTER1 against each other raster and prints one\n"
    "CSV row per point and a summary line. With no raster it writes a sample pair\n"
    "(the second the first moved, turned and scaled by a known transform) into a\n"
    "temporary folder, matches it with a rough guess of that transform and reports\n"
    "the error against the exact one.\n"
    "\n"
    "Flags:\n"
    "  --matcher NAME      pyramid (default), template, subpixel, lsm (least-squares\n"
    "                      refinement of the template matcher's peak) or orientation\n"
    "                      (for rasters of different bands)\n"
    "  --image-class NAME  gdal (read windows from the file, default) or memory\n"
    "                      (hold the down-scaled raster in memory)\n"
    "  --factor S          down-scale factor, working pixels of S full-resolution\n"
    "                      pixels (default 1)\n"
    "  --template N|WxH    template window in working pixels (default 96x96; the\n"
    "                      pyramid matcher wants at least 64x64)\n"
    "  --search N|WxH      search window in working pixels (default 160x160)\n"
    "  --grid N|CxR        grid points across and down RASTER1 (default 10x10)\n"
    "  --dx X --dy Y       guess: the other rasters moved by (X, Y) full-resolution\n"
    "  --angle DEG         pixels, turned by DEG degrees (x towards y) and scaled\n"
    "  --scale K           by K about RASTER1's centre (default: identity; with no\n"
    "                      raster, the rough guess of the sample)\n"
    "  --threshold T       lowest coefficient accepted, also the pyramid and\n"
    "                      orientation matchers' threshold (default 0.6)\n"
    "  --max-sigma S       the lsm matcher's threshold: largest standard deviation\n"
    "                      of its shift, in working pixels (default 0.1)\n"
    "  --no-refine         no parabola refinement of the peak\n"
    "  --affine            the lsm matcher fits an affine deformation of the\n"
    "                      template besides its shift\n"
    "  --csv FILE          write the CSV rows to FILE instead of standard output\n"
    "  --png FILE          draw the matches over the second raster into a PNG file:\n"
    "                      green accepted, red rejected (at the guessed position)\n"
    "  --size N            side of the sample rasters in pixels (default 3000)\n"
    "  --write-sample DIR  write the sample pair into DIR, print the transform and\n"
    "                      exit (DIR/first.tif 8-bit, DIR/second.tif 16-bit)\n"
    "  --help              this text\n";

// Accepts text only when strtod consumes all of it and the result is finite: "12px", an empty
// string, "nan" and "1e999" all fail. The value is overwritten even on failure, so callers must
// not use it after false.
bool parseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// Goes through parseNumber, so "1e3" is accepted as 1000 while "96.5" and "0" are refused. The
// value stays untouched on failure.
bool parsePositive(const char* text, int& value)
{
    double number = 0;
    // The upper bound is tested before the conversion to int, which would be undefined for a
    // number that does not fit.
    if (!parseNumber(text, number) || number < 1 || number > 1e6 || number != std::floor(number))
        return false;
    value = int(number);
    return true;
}

/// "N" or "WxH", both positive whole numbers.
bool parseSize(const char* text, int& width, int& height)
{
    // "160x120" splits into 160 and 120, while plain "96" is parsed twice to give a square. The
    // width may already be changed when the height turns out bad.
    const char* cross = std::strchr(text, 'x');
    if (cross == nullptr)
        return parsePositive(text, width) && parsePositive(text, height);
    const std::string first(text, cross);
    return parsePositive(first.c_str(), width) && parsePositive(cross + 1, height);
}

// Looks a flag's short name up in a table of pairs, short name first and class name second. The
// table's length is deduced from the array; an unknown name leaves the output as it was.
template <std::size_t N>
bool className(const std::string& name, const char* const (&known)[N][2], std::string& out)
{
    for (const auto& entry : known)
        if (name == entry[0]) {
            out = entry[1];
            return true;
        }
    return false;
}

// Walks the arguments once, storing values straight into the options, then makes the checks that
// need more than one of them. False means the message is already on standard error, and the
// options may be half filled.
bool parseOptions(int argc, char** argv, Options& options)
{
    static const char* const images[2][2] = {{"gdal", "CFZImage_GDAL"},
                                             {"memory", "CFZImage_Memory"}};
    MatchSettings& s = options.settings;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Parsing goes on after --help, so a mistake in another argument still makes the whole
        // command line fail.
        if (flag == "--help") {
            options.help = true;
            continue;
        }
        if (flag == "--no-refine") {
            s.refine = false;
            continue;
        }
        if (flag == "--affine") {
            s.affine = true;
            continue;
        }
        // Only a leading "--" makes a flag; anything else, even with a single dash, is taken as a
        // raster path. Negative numbers do not get here when they follow a flag, since the flag
        // consumes them.
        if (flag.rfind("--", 0) != 0) {
            options.rasters.push_back(flag);
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", flag.c_str());
            return false;
        }
        // Taking the value advances the loop index, so the value is not looked at again as a flag
        // or a raster.
        const char* value = argv[++i];
        bool ok = false;
        // Each branch stores first and then leaves in ok whether the value is usable. An empty
        // class name is the sign of an unknown matcher, and the comma expressions further down
        // assign a path before testing it.
        if (flag == "--matcher")
            ok = !(s.matcherClass = fz::matcherClassNamed(value)).empty();
        else if (flag == "--image-class")
            ok = className(value, images, s.imageClass);
        else if (flag == "--factor")
            ok = parseNumber(value, s.downScale) && s.downScale > 0;
        else if (flag == "--template")
            ok = parseSize(value, s.templateWidth, s.templateHeight);
        else if (flag == "--search")
            ok = parseSize(value, s.searchWidth, s.searchHeight);
        else if (flag == "--grid")
            ok = parseSize(value, s.columns, s.rows);
        else if (flag == "--dx")
            ok = parseNumber(value, s.guess.dx);
        else if (flag == "--dy")
            ok = parseNumber(value, s.guess.dy);
        else if (flag == "--angle")
            ok = parseNumber(value, s.guess.angleDegrees);
        else if (flag == "--scale")
            ok = parseNumber(value, s.guess.scale) && s.guess.scale > 0;
        else if (flag == "--threshold")
            ok = parseNumber(value, s.threshold);
        else if (flag == "--max-sigma")
            ok = parseNumber(value, s.maxSigma) && s.maxSigma > 0;
        else if (flag == "--csv")
            ok = (options.csv = value, !options.csv.empty());
        else if (flag == "--png")
            ok = (options.png = value, !options.png.empty());
        else if (flag == "--size")
            ok = parsePositive(value, options.sampleSize) && options.sampleSize >= 256;
        else if (flag == "--write-sample")
            ok = (options.writeSampleTo = value, !options.writeSampleTo.empty());
        else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return false;
        }
        // One of these flags is enough to drop the sample's rough guess as a whole: with --angle 2
        // alone, the shift and scale keep the defaults of Similarity rather than the sample's
        // values.
        options.guessGiven |= flag == "--dx" || flag == "--dy" || flag == "--angle" ||
                              flag == "--scale";
        if (!ok) {
            std::fprintf(stderr, "bad value for %s: %s\n", flag.c_str(), value);
            return false;
        }
    }
    if (options.rasters.size() == 1) {
        std::fprintf(stderr, "give two or more rasters, or none for the sample pair\n");
        return false;
    }
    // Checked after the loop because the two flags may come in either order and either may be left
    // at its default. With the 160x160 default search window, --template 200 alone is refused;
    // equal sizes pass.
    if (s.templateWidth > s.searchWidth || s.templateHeight > s.searchHeight) {
        std::fprintf(stderr, "the template must not be larger than the search window\n");
        return false;
    }
    return true;
}

/// A folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
public:
    // Leaves the path empty when there is no temporary folder or it cannot be created, which the
    // caller must test before use.
    ScratchFolder()
    {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "fz_tie_points.XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so it needs a writable buffer, and
        // creates the folder under that unique name.
        if (!error && mkdtemp(&pattern[0]) != nullptr)
            path = pattern;
    }
    ~ScratchFolder()
    {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // needs it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path;
};

// The switch has no default, so compilers can warn when a status is added without a name here.
const char* statusName(PointStatus status)
{
    switch (status) {
    case PointStatus::accepted: return "accepted";
    case PointStatus::rejected: return "rejected";
    case PointStatus::outside: break;
    }
    return "outside";
}

/// Distance of each accepted match from where `truth` puts its point.
std::vector<double> errorsAgainst(const std::vector<TiePoint>& points, const AffineMap& truth)
{
    // Holds one entry per accepted point, in the order of the points; writeCsv relies on that
    // order to pair errors with rows.
    std::vector<double> errors;
    for (const TiePoint& p : points) {
        if (p.status != PointStatus::accepted)
            continue;
        double x = 0, y = 0;
        truth.apply(p.x1, p.y1, x, y);
        errors.push_back(std::hypot(p.x2 - x, p.y2 - y));
    }
    return errors;
}

// Takes a copy because nth_element reorders it. The values must not be empty, which callers check
// first. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

/// `value` with `decimals`, or "none" when there is nothing to describe.
std::string numberOrNone(bool any, double value, int decimals)
{
    // The caller computes the value even when there is nothing to describe, so it has to pass
    // something harmless such as 0.
    char text[64] = "none";
    if (any)
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Errors are passed only for a sample run and add a last column. The list must come from
// errorsAgainst over these same points, as it is read by a running count of accepted rows.
void writeCsv(std::FILE* out, const std::vector<TiePoint>& points,
              const std::vector<double>* errorsOfAccepted)
{
    std::fprintf(out, "image,point,x1,y1,predicted_x2,predicted_y2,x2,y2,coefficient,status%s\n",
                 errorsOfAccepted != nullptr ? ",error" : "");
    std::size_t accepted = 0;
    for (const TiePoint& p : points) {
        std::fprintf(out, "%d,%d,%.3f,%.3f,%.3f,%.3f", p.image, p.point, p.x1, p.y1,
                     p.predictedX, p.predictedY);
        // Four commas leave x2, y2 and the coefficient empty, so the status still falls in the
        // tenth column.
        if (p.status == PointStatus::outside)
            std::fprintf(out, ",,,,%s", statusName(p.status));
        else
            std::fprintf(out, ",%.4f,%.4f,%.4f,%s", p.x2, p.y2, p.coefficient,
                         statusName(p.status));
        // Rows without an error still get the comma, which keeps the column count equal to the
        // header's.
        if (errorsOfAccepted != nullptr && p.status == PointStatus::accepted)
            std::fprintf(out, ",%.4f", (*errorsOfAccepted)[accepted++]);
        else if (errorsOfAccepted != nullptr)
            std::fprintf(out, ",");
        std::fprintf(out, "\n");
    }
}

// Percentages and times are taken over the points tried, leaving out those marked outside, while
// the median coefficient covers accepted points only.
void printSummary(std::FILE* out, const RunResult& run)
{
    std::size_t tried = 0, matched = 0;
    std::vector<double> coefficients;
    for (const TiePoint& p : run.points) {
        tried += p.status != PointStatus::outside;
        if (p.status == PointStatus::accepted) {
            ++matched;
            coefficients.push_back(p.coefficient);
        }
    }
    // The first time is wall clock and the second is summed over threads, so the second can be
    // larger: 100 points in 2 s with 12 s of matcher calls print 20 ms and 120 ms.
    const double perPoint = tried > 0 ? 1e3 * run.seconds / double(tried) : 0;
    const double perMatch = tried > 0 ? 1e3 * run.matchSeconds / double(tried) : 0;
    std::fprintf(out,
                 "summary: %zu points tried (%zu outside the other raster), %zu matched "
                 "(%.1f%%), median coefficient %s, %.3f ms per match with its windows "
                 "(%.3f ms in the matcher)\n",
                 tried, run.points.size() - tried, matched,
                 tried > 0 ? 100.0 * double(matched) / double(tried) : 0.0,
                 numberOrNone(matched > 0, matched > 0 ? median(coefficients) : 0, 3).c_str(),
                 perPoint, perMatch);
}

// Errors of 0.3 and 0.4 px give an RMSE of sqrt(0.25 / 2) = 0.354 and 100.0% within 0.5 px. With
// no errors the divisor is held at 1 and "none" is printed in place of each figure.
void printErrors(std::FILE* out, const std::vector<double>& errors)
{
    double squares = 0;
    std::size_t close = 0;
    for (double e : errors) {
        squares += e * e;
        close += e <= 0.5;
    }
    const bool any = !errors.empty();
    const double n = double(errors.size());
    std::fprintf(out,
                 "error against the known transform over %zu matches: median %s px, "
                 "RMSE %s px, %s within 0.5 px (full-resolution pixels)\n",
                 errors.size(), numberOrNone(any, any ? median(errors) : 0, 3).c_str(),
                 numberOrNone(any, std::sqrt(squares / std::max(n, 1.0)), 3).c_str(),
                 (numberOrNone(any, 100.0 * double(close) / std::max(n, 1.0), 1) +
                  (any ? "%" : ""))
                     .c_str());
}

// Printed in the form of the command-line flags, so the line can be pasted into another run as its
// guess.
void printTransform(const char* what, const Similarity& t)
{
    std::printf("%s: --dx %g --dy %g --angle %g --scale %g\n", what, t.dx, t.dy, t.angleDegrees,
                t.scale);
}

// Uses the caller's own folder, not a ScratchFolder, so the two rasters stay after the program
// ends.
int writeSampleOnly(const Options& options)
{
    SamplePair pair;
    if (!writeSamplePair(options.writeSampleTo, options.sampleSize, pair))
        return 1;
    std::printf("wrote %s and %s\n", pair.first.c_str(), pair.second.c_str());
    printTransform("exact transform", pair.truth);
    printTransform("rough guess", pair.roughGuess);
    return 0;
}

// Returns the exit code: 2 for a bad command line, 1 when a later step fails, 0 otherwise.
// Rejected points do not change it.
int run(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // This comes before matching, so rasters named on the same command line are ignored.
    if (!options.writeSampleTo.empty())
        return writeSampleOnly(options);

    // Lives until run returns, because both the matching and the drawing are given paths inside it
    // in a sample run.
    ScratchFolder scratch;
    SamplePair pair;
    // Recorded now because the raster list is filled below and would no longer tell a sample run
    // apart.
    const bool sample = options.rasters.empty();
    if (sample) {
        if (scratch.path.empty()) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            return 1;
        }
        if (!writeSamplePair(scratch.path, options.sampleSize, pair))
            return 1;
        options.rasters = {pair.first, pair.second};
        if (!options.guessGiven)
            options.settings.guess = pair.roughGuess;
    }

    RunResult run;
    if (!matchTiePoints(options.rasters, options.settings, run))
        return 1;

    std::FILE* csv = stdout;
    if (!options.csv.empty() && (csv = std::fopen(options.csv.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", options.csv.c_str());
        return 1;
    }
    std::vector<double> errors;
    if (sample) {
        // The transform turns and scales about the first raster's centre, and the sample's side
        // serves for both axes: 3000 gives (1500, 1500).
        const double centre = options.sampleSize / 2.0;
        errors = errorsAgainst(run.points, pair.truth.about(centre, centre));
    }
    writeCsv(csv, run.points, sample ? &errors : nullptr);
    // Buffered rows may reach the disk only at fclose, so a full disk can show up here. Standard
    // output stays open for the summary.
    if (csv != stdout && std::fclose(csv) != 0) {
        std::fprintf(stderr, "cannot write %s\n", options.csv.c_str());
        return 1;
    }
    if (sample)
        printTransform("guess", options.settings.guess);
    printSummary(stdout, run);
    if (sample)
        printErrors(stdout, errors);
    // The path and the number 1 belong together: TiePoint::image holds the dataset position, and
    // rasters[1] is the second raster. Further rasters get no drawing.
    if (!options.png.empty() && !drawMatches(options.rasters[1], 1, run.points, options.png))
        return 1;
    return 0;
}

}  // namespace
}  // namespace tiepoints

// Catching here also makes sure the stack unwinds, so the scratch folder is removed when an
// exception ends the run. bad_alloc derives from std::exception and must therefore be caught
// first.
int main(int argc, char** argv)
{
    // A grid or windows larger than the memory the process may use (an
    // address-space limit) end with a message, not an abort.
    try {
        return tiepoints::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "match_tie_points: out of memory: the grid or the windows asked "
                             "for need more memory than this process may use\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "match_tie_points: %s\n", e.what());
    }
    return 1;
}
