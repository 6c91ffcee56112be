/*
 * Turns argv into a checked ToolOptions and tells the caller whether to run, to stop with success
 * or to stop with an error. The work has two stages: CLI11 fills fields and local strings and
 * enforces plain ranges and word lists, then the helpers judge what it cannot, such as sizes,
 * matcher chains, band lists and counts per raster. The remaining local values become enums and
 * numbers of the plan, job, adjustment and output settings after the checks have passed, so an
 * error return can leave the options partly filled. The first failure ends the parse with one line
 * on stderr.
 */
#include "ToolOptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "SampleDataset.h"
#include "platform/RegularFile.h"

namespace fz {

namespace {

/// Limits of the command line, each named in the message that refuses it.
const int maxWindow = 4096;
// Bounds one side of --grid. Two sides at this limit would still make 100 million points, so
// parseToolOptions holds the product to maxPointsPerPair as well.
const int maxGridSide = 10000;
const int maxThreads = 1024;
const double maxFactor = 64;

// Printed by --help. The exit statuses and file naming told here are carried out in ToolRun, so a
// change there needs a change in this text.
const char* const description =
    "Finds tie points between the overlapping rasters of a dataset: the pairs whose "
    "footprints overlap (from their georeferencing, or consecutive pairs for rasters "
    "without it), a grid of points over each overlap, matched on every core, a model "
    "fitted to each pair. Writes a CSV, a vector file of the points (any OGR format by "
    "its extension: .gpkg, .geojson, .shp, ...), VRTs carrying them as GCPs, "
    "co-registered GeoTIFFs and a PNG picture; a summary, naming the files written, "
    "goes to stderr. Exit status: 0 done, 1 a raster or output could not be read or "
    "written, 2 usage (also: rasters named but none given, rasters that cannot be used "
    "as given, such as one without the georeferencing or CRS the others have), 3 too "
    "few tie points: no pair to match at all, a pair with fewer accepted tie points "
    "than --min-matches, or a pair whose points cannot carry the VRT or warp asked "
    "for (fewer than 3, or too close to a line), which was not written; ended by "
    "SIGINT or SIGTERM, it ends by that signal (130 or 143 in the shell) and leaves no "
    "output half written. Each output is written under a temporary name beside it and "
    "renamed when complete; one that fails is removed, named in one line, and the "
    "others are still written (exit 1). An output named like an input or like another "
    "output is refused (exit 2). Where base names repeat, the VRT and warp of a pair "
    "carry each raster's index: NAME_INDEX_on_NAME_INDEX. With no "
    "argument at all it writes a sample dataset with a known truth into a temporary "
    "folder, which it keeps and names, runs the whole job there and reports the error "
    "against the truth.";

// What parseSize reads: columns and rows for --grid, working pixels across and down for --template
// and --search.
struct Sizes {
    int width, height;
};

/// "N" or "WxH", each 1 to `limit`; false with the message.
bool parseSize(const std::string& flag, const std::string& text, int limit, Sizes& out,
               std::string& error)
{
    // The split is at the first x: "32x64" gives the parts "32" and "64". In "32x64x2" the second
    // part is "64x2", whose x is no digit, so the whole text is refused, as is one with a capital
    // X.
    const std::size_t x = text.find('x');
    auto number = [&](const std::string& part, int& value) {
        // Digits alone rule out signs, blanks and decimals. Nine of them at most keep the value
        // under 2^31, so std::stoi can neither overflow nor throw.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 9)
            return false;
        value = std::stoi(part);
        return value >= 1 && value <= limit;
    };
    // For a lone N the comma expression copies the width into the height and yields true, so "21"
    // means 21 by 21. After a failure `out` may hold a size read in part; it counts only when true
    // is returned.
    const bool ok = x == std::string::npos
                        ? number(text, out.width) && (out.height = out.width, true)
                        : number(text.substr(0, x), out.width) &&
                              number(text.substr(x + 1), out.height);
    if (!ok)
        error = flag + ": wants N or WxH, whole numbers from 1 to " + std::to_string(limit) +
                ", not '" + text + "'";
    return ok;
}

/// A number within [low, high]; NaN is refused, which CLI::Range lets by.
CLI::Validator finiteRange(double low, double high)
{
    // Used twice, in the refusal and in the type name --help shows, so both state the same bounds.
    const std::string range = "[" + CLI::detail::to_string(low) + " - " +
                              CLI::detail::to_string(high) + "]";
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            double value = 0;
            // Negating the whole test is what refuses NaN: every comparison with NaN is false, so
            // "value < low || value > high" would let it through.
            if (!CLI::detail::lexical_cast(text, value) || !(value >= low && value <= high))
                return "Value " + text + " not in range " + range;
            // CLI11 takes an empty string from a validator as success and any other text as the
            // error message.
            return "";
        },
        "FLOAT in " + range);
}

// Gives the last extension in lower case, so "map.v2.PNG" yields ".png". A name without a dot, or
// one that is nothing but ".png", has no extension for std::filesystem and yields an empty string,
// which the PNG checks refuse.
std::string loweredExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char outside ASCII can have.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

/// The output names' formats: --vector any OGR format's extension, --png a
/// PNG; false with the message.
bool checkOutputNames(const ToolOptions& o, std::string& error)
{
    if (!o.vectors.empty() && vectorFormatFor(o.vectors).empty())
        error = "--vector: no vector format writes '" + o.vectors +
                "'; name it .gpkg, .geojson, .shp, .fgb or another OGR format's extension";
    else if (!o.png.empty() && loweredExtension(o.png) != ".png")
        error = "--png: the picture is a PNG; name it .png, not '" + o.png + "'";
    else if (!o.adjustPng.empty() && loweredExtension(o.adjustPng) != ".png")
        error = "--adjust-png: the picture is a PNG; name it .png, not '" + o.adjustPng + "'";
    // Success is read from the message, so `error` has to be empty on entry. It is, since
    // parseToolOptions calls this after the earlier parsers have all succeeded without setting
    // one.
    return error.empty();
}

/// Keeps the entries of a per-raster list whose rasters are kept; a list
/// that is not per raster is left alone.
template <class T>
void keepPerRaster(std::vector<T>& list, const std::vector<bool>& keep)
{
    // checkPerRaster has passed before this is called, so a list of another length can be only the
    // empty one of a flag not given.
    if (list.size() != keep.size())
        return;
    std::vector<T> kept;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (keep[i])
            kept.push_back(list[i]);
    list.swap(kept);
}

/// Drops a raster named twice (the same file by its real path), with its
/// band and mask, and with a note unless quiet, so that no raster is matched
/// with itself.
void dropDuplicates(ToolOptions& o)
{
    // Maps the resolved path of a file to the name it was first given by, which the note quotes.
    std::map<std::string, std::string> seen;
    std::vector<std::string> kept;
    std::vector<bool> keep;
    for (const std::string& path : o.rasters) {
        std::error_code ec;
        // Symbolic links, "." and ".." are resolved as far as the path exists, so "a.tif" and
        // "./a.tif" get one key. When that fails the path as typed is the key, and just an
        // identical spelling counts as a repeat.
        const std::filesystem::path real =
            std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
        const std::string key = ec ? path : real.string();
        // emplace leaves an existing entry alone: for a repeat `added` is false and `at` points to
        // the first name. The rasters a.tif, b.tif, ./a.tif give a `keep` of true, true, false.
        const auto [at, added] = seen.emplace(key, path);
        keep.push_back(added);
        if (added)
            kept.push_back(path);
        else if (!o.quiet)
            std::fprintf(stderr, "fz-tiepoints: note: \"%s\" is \"%s\" again: matched once\n",
                         path.c_str(), at->second.c_str());
    }
    // A single band stands for every raster and is no per-raster list, so it is not filtered.
    if (o.job.bands.size() > 1)
        keepPerRaster(o.job.bands, keep);
    // Bands, masks and rasters have to shrink by the same `keep`; otherwise the entries after a
    // dropped raster would move to the wrong one.
    keepPerRaster(o.job.masks, keep);
    o.rasters.swap(kept);
}

/// The chain --matcher or --chain names; false with the message naming an
/// unknown matcher.
bool parseChain(const std::string& matcher, const std::string& list,
                std::vector<MatchStep>& chain, std::string& error)
{
    std::vector<std::string> names;
    // CLI11 refuses --chain together with --matcher, so at most one of the two texts is set and a
    // non-empty `list` tells which flag to name.
    const std::string flag = list.empty() ? "--matcher" : "--chain";
    if (!list.empty()) {
        std::string name;
        // "template,lsm" gives two names. A comma at the end adds no name, while two in a row give
        // an empty one, which goes to the lookup like the others.
        for (std::istringstream in(list); std::getline(in, name, ',');)
            names.push_back(name);
    } else if (matcher.empty()) {
        // Neither flag was given: `chain` keeps what the settings came with.
        return true;
    } else if (matcher == "lsm") {
        // The least-squares matcher refines a peak another matcher found:
        // the default chain. Every other matcher searches the whole window.
        chain = defaultMatchChain();
        return true;
    } else {
        names = {matcher};
    }
    std::string unknown;
    // An empty chain is taken as the sign of an unknown name, which the message then quotes beside
    // the list of those that exist.
    chain = matchChainNamed(names, &unknown);
    if (chain.empty()) {
        std::string known;
        for (const std::string& n : matcherNames())
            known += (known.empty() ? "" : ", ") + n;
        error = flag + ": no matcher named '" + unknown + "'; one of " + known;
    }
    return !chain.empty();
}

/// "N" or "N,N,...": a band for every raster or one per raster, each 1 or
/// more; false with the message.
bool parseBands(const std::string& text, std::vector<int>& bands, std::string& error)
{
    std::string part;
    for (std::istringstream in(text); std::getline(in, part, ',');) {
        // Six digits at most keep std::stoi in range, and the tests before it see to it that it
        // gets digits alone. "1,3" appends 1 and 3; "1,,3" and "0" are refused.
        if (part.empty() || part.size() > 6 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) < 1) {
            error = "--band: wants N or N,N,... (1-based band numbers), not '" + text + "'";
            return false;
        }
        bands.push_back(std::stoi(part));
    }
    return true;
}

/// Per-raster lists as long as the rasters; false with the message.
bool checkPerRaster(const ToolOptions& o, std::string& error)
{
    // The count is of the rasters as named, repeats included, so this has to run before
    // dropDuplicates: a.tif b.tif a.tif wants three bands, and the third is then dropped with its
    // raster.
    const std::string count = std::to_string(o.rasters.size());
    if (o.job.bands.size() > 1 && o.job.bands.size() != o.rasters.size())
        error = "--band: one band for every raster or one per raster (" + count + "), not " +
                std::to_string(o.job.bands.size());
    else if (!o.job.masks.empty() && o.job.masks.size() != o.rasters.size())
        error = "--mask: one per raster, in their order (" + count + "), not " +
                std::to_string(o.job.masks.size()) + "; '' for a raster's own mask";
    return error.empty();
}

// Appends to the rasters the command line already named, in the order of the lines, so --list adds
// to them. Blank lines and those whose first visible character is # are skipped.
bool readList(const std::string& path, std::vector<std::string>& rasters, std::string& error)
{
    // Opening a FIFO would wait for a writer that may never come.
    if (const char* kind = specialFileKind(path)) {
        // The messages here have to begin with "--list": parseToolOptions tells a list it could
        // not read from a usage error by that prefix.
        error = "--list: cannot read " + path + ": it is " + kind + ", not a file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = "--list: cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The \r is trimmed too, so that a list with Windows line ends does not give names that
        // match no file.
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // This finds something, since `start` did. For two blanks, "a b.tif" and a \r, start is 2
        // and end is 8, so seven characters are kept, the inner blank among them.
        const std::size_t end = line.find_last_not_of(" \t\r");
        rasters.push_back(line.substr(start, end - start + 1));
    }
    return true;
}

/// A default as --help shows it: "0.6", not "0.600000".
std::string shortest(double value)
{
    // %g writes six significant digits at most, with sign and exponent about a dozen characters,
    // so the text fits with room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::string toolVersion()
{
    // FZ_TOOL_VERSION has to expand to a string literal, because the compiler joins it to the name
    // beside it.
    return "fz-tiepoints " FZ_TOOL_VERSION;
}

// Each option is registered with a reference to a field of `o` or to a local, which app.parse then
// writes, so those locals have to live until the parse is over. What follows the parse runs in a
// set order: texts, grid and window sizes, control files, output names, and last the list of
// rasters.
ParseOutcome parseToolOptions(int argc, char** argv, ToolOptions& o)
{
    CLI::App app(description, "fz-tiepoints");
    app.set_version_flag("--version", toolVersion());
    app.footer("The outputs, their CSV columns, the point statuses, the pixel convention and "
               "examples: man fz-tiepoints.");
    app.get_formatter()->column_width(34);
    const std::string side = std::to_string(defaults::gridSide);
    // Defaults are kept as text because these flags take N or WxH, and they pass through parseSize
    // like a typed value. The help strings copy them while the options are registered, before the
    // parse can overwrite them.
    std::string grid = side + "x" + side, templateSize = std::to_string(defaults::templateSide),
                searchSize = std::to_string(defaults::searchSide), model = "affine",
                pairs = "auto", warpModel = "affine", list;
    double threshold = defaults::threshold, factor = 1, tolerance = 1;
    int threads = 0;
    // The flag takes 2 or more, so 0 can stand for "not given" until the default is worked out
    // from the thread count.
    int maxOpen = 0;
    bool noRoundTrip = false;
    std::string read = "auto";
    std::string matcher, chain, bands;
    MatchSettings& settings = o.job.settings;

    // Not marked as required, since a command line without arguments is valid and runs the sample.
    // The rule of two or more is applied after repeats are dropped.
    app.add_option("rasters", o.rasters, "Rasters of the dataset (two or more)");
    app.add_option("--list", list, "File naming the rasters, one a line")->type_name("FILE");
    app.add_option("--pairs", pairs, "auto, footprints or consecutive (default auto)")
        ->check(CLI::IsMember({"auto", "footprints", "consecutive"}));
    app.add_option("--grid", grid, "Points across and down each overlap, CxR (default " + grid + ")");
    app.add_option("--spacing", o.plan.pixelSpacing,
                   "Grid spacing in the first raster's pixels, instead of --grid")
        ->check(finiteRange(1.0, 1e9));
    app.add_option("--map-spacing", o.plan.mapSpacing,
                   "Grid spacing in the first raster's map units, instead of --grid")
        ->check(finiteRange(1e-300, 1e300));
    app.add_option("--max-pairs", o.plan.maxPartners,
                   "Most partners a raster is paired with, those overlapping it most; 0 for "
                   "no bound (" + std::to_string(PlanOptions().maxPartners) + ")")
        ->type_name("N")
        ->check(CLI::Range(std::size_t(0), maxDatasetRasters));
    app.add_option("--template", templateSize,
                   "Template window, N or WxH working pixels (" + templateSize + ")");
    app.add_option("--search", searchSize,
                   "Search window, N or WxH working pixels (" + searchSize + ")");
    app.add_option("--threshold", threshold,
                   "Lowest coefficient accepted (" + shortest(threshold) + ")")
        ->check(finiteRange(-1.0, 1.0));
    app.add_option("--factor", factor, "Down-scale factor of the working images (1)")
        ->check(finiteRange(1.0, maxFactor));
    app.add_option("--model", model, "affine, projective or none (affine)")
        ->check(CLI::IsMember({"affine", "projective", "none"}));
    app.add_option("--tolerance", tolerance, "Outlier distance from the model in pixels (1)")
        ->check(finiteRange(0.01, 1e6));
    app.add_option("--matcher", matcher,
                   "lsm after the template search over the whole window, or alone over it: "
                   "template, pyramid, subpixel, orientation, crossband (lsm)");
    app.add_option("--chain", chain,
                   "Matchers in order, comma-separated: the first searches the whole window, "
                   "each later one +-" + std::to_string(chainStepRadius) +
                       " px around the one before (template,lsm)")
        ->type_name("LIST")
        ->excludes("--matcher");
    app.add_option("-b,--band", bands,
                   "Band matched, 1-based: N for every raster, or N,N,... one per raster "
                   "(default band 1, or the mean of bands 1 to 3)")
        ->type_name("N");
    app.add_option("--mask", o.job.masks,
                   "Mask raster, 0 where there is no data, one per raster in their order ('' "
                   "for a raster's own; default: each raster's nodata value, mask band or .msk)")
        ->type_name("FILE");
    // The share --help shows is read from the settings before the parse, so it follows a change of
    // their default.
    app.add_option("--max-invalid", settings.allowedInvalidShare,
                   "Share of a window's pixels that may be nodata or masked (" +
                       shortest(settings.allowedInvalidShare) + ")")
        ->type_name("SHARE")
        ->check(finiteRange(0.0, 1.0));
    app.add_flag("--no-round-trip", noRoundTrip, "Do not match each point back");
    app.add_option("--threads", threads, "Worker threads, 0 for every core (0)")
        ->check(CLI::Range(0, maxThreads));
    app.add_option("--max-open", maxOpen,
                   "Images held open at once, 2 or more (default 2 per thread, at least 4)")
        ->check(CLI::Range(2, 100000));
    app.add_option("--read", read,
                   "memory: hold the working set in memory; files: read windows from the "
                   "files; auto: memory when loading the rasters whole costs less than "
                   "reading the points' windows and --max-open of the largest images fit "
                   "in a quarter of the machine's memory (auto)")
        ->check(CLI::IsMember({"auto", "memory", "files"}));
    app.add_option("--min-matches", o.minMatches,
                   "Fewest accepted tie points a pair may have, else exit 3 (1)")
        ->check(CLI::Range(0, 100000000));
    app.add_option("--csv", o.csv, "Write the tie points as CSV (- for stdout)")
        ->type_name("FILE");
    app.add_option("--vector", o.vectors,
                   "Write points and shift vectors, in the OGR format of the extension "
                   "(.gpkg, .geojson, .shp, ...)")
        ->type_name("FILE");
    app.add_option("--vrt", o.vrtFolder, "Write per pair a VRT of the second raster with GCPs")
        ->type_name("DIR");
    app.add_option("--warp", o.warpFolder, "Write per pair the co-registered second raster")
        ->type_name("DIR");
    app.add_option("--warp-model", warpModel, "affine, polynomial or tps (affine)")
        ->check(CLI::IsMember({"affine", "polynomial", "tps"}));
    app.add_option("--resampling", o.warp.resampling, "Warp resampling (cubic)")
        ->check(CLI::IsMember({"near", "bilinear", "cubic", "cubicspline", "lanczos", "average"}));
    app.add_option("--png", o.png, "Draw the first raster's tie points into a PNG (.png)")
        ->type_name("FILE");
    app.add_option("--exaggeration", o.picture.exaggeration,
                   "How many times longer the picture draws shift vectors (20)")
        ->check(finiteRange(0.1, 10000.0));
    app.add_option("--residual-scale", o.picture.residualScale,
                   "Residual in pixels the picture colours red (default: fitted to the points)")
        ->check(finiteRange(0.001, 1000.0));
    std::string adjustModel = "shift", adjustLoss = "huber", correctMode = "georeference";
    // Kept so that the options below can name it in needs(): CLI11 then refuses, say, --report
    // without --adjust, and the code after the parse need not ask.
    CLI::Option* adjustFlag =
        app.add_flag("--adjust", o.adjust,
                     "Adjust the whole dataset: one correction per raster from every pair's "
                     "accepted tie points, the references held fixed");
    app.add_option("--reference", o.adjustment.references,
                   "A raster of the dataset held fixed by --adjust; repeatable (default: the "
                   "first raster of each connected component)")
        ->type_name("FILE")
        ->needs(adjustFlag);
    // Names only; the files are read after the parse, when the cheaper checks have passed.
    std::vector<std::string> controlFiles;
    app.add_option("--gcp", controlFiles,
                   "Ground control points for --adjust: a raster with GCPs (a GCP VRT) or a "
                   "CSV of raster, pixel, line, map_x, map_y; repeatable")
        ->type_name("FILE")
        ->needs(adjustFlag);
    app.add_option("--adjust-model", adjustModel,
                   "Correction per raster: shift, affine or projective (shift)")
        ->check(CLI::IsMember({"shift", "affine", "projective"}))
        ->needs(adjustFlag);
    app.add_option("--adjust-loss", adjustLoss, "Robust loss of the adjustment: huber or cauchy "
                   "(huber)")
        ->check(CLI::IsMember({"huber", "cauchy"}))
        ->needs(adjustFlag);
    app.add_option("--correct", o.correctFolder,
                   "Write every adjusted raster into DIR, named after it, its correction in "
                   "its georeferencing")
        ->type_name("DIR")
        ->needs(adjustFlag);
    app.add_option("--correct-format", o.correct.format,
                   "VRT (reading the raster) or GTiff (a copy of its pixels) (VRT)")
        ->check(CLI::IsMember({"VRT", "GTiff"}))
        ->needs(adjustFlag);
    app.add_option("--correct-mode", correctMode,
                   "georeference (pixels untouched) or warp (resampled onto its own corrected "
                   "grid, a GeoTIFF) (georeference)")
        ->check(CLI::IsMember({"georeference", "warp"}))
        ->needs(adjustFlag);
    app.add_option("--report", o.report, "Write the adjustment's figures as JSON")
        ->type_name("FILE")
        ->needs(adjustFlag);
    app.add_option("--adjust-png", o.adjustPng,
                   "Draw the whole dataset into a PNG: footprints, tie points coloured by the "
                   "gap left, corrections as arrows (.png)")
        ->type_name("FILE")
        ->needs(adjustFlag);
    app.add_flag("--quiet,-q", o.quiet, "No progress and no summary");
    // Kept for its count(), which tells whether the flag was given at all.
    CLI::Option* sampleFlag = app.add_option("--sample", o.sampleFolder,
                   "Run the embedded sample job in DIR instead of a temporary folder")
        ->type_name("DIR");
    app.add_option("--write-sample", o.writeSampleFolder,
                   "Only write the sample rasters into DIR")
        ->type_name("DIR");
    app.add_option("--sample-size", o.sampleSize, "Side of the sample rasters (1024)")
        ->check(CLI::Range(256, SampleDataset::maxSize));
    app.add_option("--sample-rasters", o.sampleRasters, "Rasters in the sample (4)")
        ->check(CLI::Range(2, SampleDataset::maxRasters));

    // CLI11 reports --help and --version by exceptions that derive from ParseError, so their
    // handlers have to come before its own; otherwise both would end as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return ParseOutcome::exitOk;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", toolVersion().c_str());
        return ParseOutcome::exitOk;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "fz-tiepoints: %s (see --help)\n", e.what());
        return ParseOutcome::usageError;
    }

    std::string error;
    Sizes g{}, t{}, s{};
    // The || chain stops at the first failure, so `error` holds one message. --band and --list are
    // looked at only when given, because an empty text there means the flag is absent.
    if (!parseSize("--grid", grid, maxGridSide, g, error) ||
        !parseSize("--template", templateSize, maxWindow, t, error) ||
        !parseSize("--search", searchSize, maxWindow, s, error) ||
        !parseChain(matcher, chain, settings.chain, error) ||
        (!bands.empty() && !parseBands(bands, o.job.bands, error)) ||
        (!list.empty() && !readList(list, o.rasters, error))) {
        std::fprintf(stderr, "fz-tiepoints: %s\n", error.c_str());
        // A prefix test: of the parsers above, readList alone writes messages that start with
        // "--list". Renaming another flag to begin that way would change its exit status.
        return error.rfind("--list", 0) == 0 ? ParseOutcome::readError : ParseOutcome::usageError;
    }
    // Each side is within its own limit by now; this bounds their product, so 500x400 counts as
    // 200000 points a pair.
    if (double(g.width) * g.height > double(maxPointsPerPair)) {
        std::fprintf(stderr, "fz-tiepoints: --grid: at most %zu points a pair, not %s\n",
                     maxPointsPerPair, grid.c_str());
        return ParseOutcome::usageError;
    }
    // The template has to fit on both axes: 21x41 in a 31x31 search window is refused for its
    // height alone.
    if (t.width > s.width || t.height > s.height) {
        std::fprintf(stderr, "fz-tiepoints: --template: larger than the search window %s\n",
                     searchSize.c_str());
        return ParseOutcome::usageError;
    }
    // Control points are read during the parse, so that a bad file ends the run before any
    // matching is done. A file that is not found is a read error; other failures count as usage
    // errors.
    for (const std::string& file : controlFiles) {
        const Status read = readGroundControl(file, o.adjustment.control);
        if (!read.ok()) {
            std::fprintf(stderr, "fz-tiepoints: --gcp: %s\n", read.message.c_str());
            return read.kind == StatusKind::notFound ? ParseOutcome::readError
                                                     : ParseOutcome::usageError;
        }
    }
    // Kept so that ToolRun can refuse an output that would overwrite the list.
    o.listFile = list;
    if (!checkOutputNames(o, error)) {
        std::fprintf(stderr, "fz-tiepoints: %s\n", error.c_str());
        return ParseOutcome::usageError;
    }
    // The sample runs with no argument at all, or when asked for; any other
    // command line is about the user's rasters, and a list that names none
    // (a search that found nothing) must not run the sample instead.
    const bool rastersAsked = !o.rasters.empty() || !list.empty();
    if (sampleFlag->count() > 0 && rastersAsked) {
        std::fprintf(stderr, "fz-tiepoints: --sample: runs the embedded sample; name no rasters "
                             "with it\n");
        return ParseOutcome::usageError;
    }
    // argc is 1 for the bare program name. A lone --quiet makes it 2, so that command line is no
    // sample run and ends below with the message that no rasters were named.
    o.sample = argc <= 1 || sampleFlag->count() > 0;
    // The sample run and --write-sample do not work on rasters the user names, so the checks of
    // that list are passed over.
    if (!o.sample && o.writeSampleFolder.empty()) {
        if (!checkPerRaster(o, error)) {
            std::fprintf(stderr, "fz-tiepoints: %s\n", error.c_str());
            return ParseOutcome::usageError;
        }
        dropDuplicates(o);
        if (o.rasters.empty()) {
            // The text built for --list is a temporary std::string. It lives until the end of this
            // whole statement, so its c_str() is valid while fprintf reads it.
            std::fprintf(stderr, "fz-tiepoints: no rasters: %s\n",
                         list.empty() ? "name two or more (or --list FILE); with no argument "
                                        "at all the tool runs its embedded sample"
                                      : ("--list " + list + " names none").c_str());
            return ParseOutcome::usageError;
        }
        // Also reached when one file was named twice and dropDuplicates left one of them, hence
        // "different" in the message.
        if (o.rasters.size() == 1) {
            std::fprintf(stderr, "fz-tiepoints: rasters: give two or more different ones, not "
                                 "one\n");
            return ParseOutcome::usageError;
        }
    }
    // Nothing below returns an error. The words were limited by IsMember during the parse, so the
    // last branch of each conditional stands for the one word left, which is the default.
    o.plan.gridColumns = g.width;
    o.plan.gridRows = g.height;
    o.plan.selection = pairs == "footprints"    ? PairSelection::footprints
                       : pairs == "consecutive" ? PairSelection::consecutive
                                                : PairSelection::automatic;
    settings.templateWidth = t.width;
    settings.templateHeight = t.height;
    settings.searchWidth = s.width;
    settings.searchHeight = s.height;
    settings.threshold = threshold;
    o.job.factor = factor;
    settings.model = model == "projective" ? ModelKind::projective
                     : model == "none"     ? ModelKind::none
                                           : ModelKind::affine;
    settings.outlierTolerance = tolerance;
    settings.forwardBackward = !noRoundTrip;
    settings.threads = threads;
    // "auto" starts out as memory, and ToolRun::chooseReading may still change it once the plan is
    // known; "memory" and "files" are final.
    o.job.holdInMemory = read != "files";
    o.chooseReading = read == "auto";
    o.job.imageClass = "CFZImage_GDAL";
    // The cores --threads 0 takes.
    const int cores = availableCores();
    // A value given is taken as it is. Otherwise 8 threads make 16 images, and 1 thread makes 4,
    // since twice one is below the floor. With --threads 0 the cores are counted instead.
    o.job.maxOpen = std::size_t(maxOpen > 0 ? maxOpen : std::max(4, 2 * (threads > 0 ? threads : cores)));
    // The same window sizes and factor go into the match settings and the plan, so that planning
    // and matching work from equal numbers.
    o.plan.templateWidth = t.width;
    o.plan.templateHeight = t.height;
    o.plan.searchWidth = s.width;
    o.plan.searchHeight = s.height;
    o.plan.factor = factor;
    o.adjustment.model = adjustModel == "affine"       ? AdjustModel::affine
                         : adjustModel == "projective" ? AdjustModel::projective
                                                       : AdjustModel::shift;
    o.adjustment.loss = adjustLoss == "cauchy" ? AdjustLoss::cauchy : AdjustLoss::huber;
    o.correct.mode = correctMode == "warp" ? CorrectMode::warp : CorrectMode::georeference;
    // --resampling serves both --warp and the warp mode of --correct.
    o.correct.resampling = o.warp.resampling;
    o.warp.model = warpModel == "polynomial" ? WarpModel::polynomial2
                   : warpModel == "tps"      ? WarpModel::thinPlate
                                             : WarpModel::affine;
    return ParseOutcome::run;
}

}  // namespace fz
