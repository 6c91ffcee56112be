/*
 * Carries tie-point jobs, dataset plans and adjustments between Python and the engine. Records
 * cross as a dict with one array per field, rasters as dicts of facts and mappings as 3 x 3
 * arrays, so a plan's facts can be given back to runJob, and gathered columns to fitRecords,
 * tiePointCsv or adjust. Long engine calls follow one pattern: convert the Python arguments,
 * release the GIL, run, take the GIL back and build the result. Malformed arguments raise an
 * exception, while failures of a job, a plan or an adjustment travel in the returned dict as kind
 * and message.
 */
#include "TiePoints.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "FZAdjust.h"
#include "FZTiePointDataset.h"
#include "FZTiePoints.h"
#include "InputFiles.h"
#include "JobArguments.h"
#include "OutputNames.h"

namespace py = pybind11;

namespace fz::python {

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

/// The record fields of double type, in the columns' order.
struct DoubleField {
    const char* name;
    // A pointer to member lets one loop read or write whichever field an entry names.
    double TiePointRecord::*member;
};
// toColumns and fromColumns both walk this table, so a double field added here crosses in both
// directions. The names are the dict keys; after a change of name, fromColumns no longer finds
// columns made under the old one.
constexpr DoubleField doubleFields[] = {
    {"x1", &TiePointRecord::x1},
    {"y1", &TiePointRecord::y1},
    {"predicted_x", &TiePointRecord::predictedX},
    {"predicted_y", &TiePointRecord::predictedY},
    {"x2", &TiePointRecord::x2},
    {"y2", &TiePointRecord::y2},
    {"coefficient", &TiePointRecord::coefficient},
    {"round_trip", &TiePointRecord::roundTrip},
    {"residual", &TiePointRecord::residual},
    {"map_x1", &TiePointRecord::mapX1},
    {"map_y1", &TiePointRecord::mapY1},
    {"map_x2", &TiePointRecord::mapX2},
    {"map_y2", &TiePointRecord::mapY2},
    {"sigma_x", &TiePointRecord::sigmaX},
    {"sigma_y", &TiePointRecord::sigmaY},
};
constexpr int statusCount = pointStatusCount;

// Copies the records into fresh arrays, one per field, where entry i of every array belongs to
// record i. No records give arrays of length 0, with all keys still present.
py::dict toColumns(const std::vector<TiePointRecord>& records)
{
    py::dict columns;
    const py::ssize_t n = py::ssize_t(records.size());
    for (const DoubleField& field : doubleFields) {
        py::array_t<double> column(n);
        double* out = column.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i)
            out[i] = records[std::size_t(i)].*field.member;
        columns[field.name] = column;
    }
    py::array_t<std::int8_t> status(n);
    py::array_t<bool> hasMap(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        // The status crosses as its integer code, the index of its name in STATUS_NAMES.
        status.mutable_data()[i] = std::int8_t(records[std::size_t(i)].status);
        hasMap.mutable_data()[i] = records[std::size_t(i)].hasMapCoordinates;
    }
    columns["status"] = status;
    columns["has_map"] = hasMap;
    return columns;
}

// The reverse of toColumns. The length of status sets the number of records, and the other columns
// are checked against it before they are read.
std::vector<TiePointRecord> fromColumns(const py::dict& columns)
{
    // C order: a strided or reversed view is copied, so that data()[i] is
    // element i.
    const auto status =
        py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>::ensure(
            columns["status"]);
    const auto hasMap =
        py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(columns["has_map"]);
    // ensure gives a null array instead of throwing when a conversion fails, so that is tested
    // before ndim and size are asked.
    if (!status || !hasMap || status.ndim() != 1 || hasMap.ndim() != 1 ||
        hasMap.size() != status.size())
        throw py::value_error("the record columns must be 1-D arrays of one length");
    std::vector<TiePointRecord> records(std::size_t(status.size()));
    for (const DoubleField& field : doubleFields) {
        // forcecast converts other numeric types, so integer or float32 columns are accepted.
        const Doubles column = Doubles::ensure(columns[field.name]);
        if (!column || column.size() != status.size())
            throw py::value_error(std::string("record column ") + field.name +
                                  " is missing or of another length");
        for (std::size_t i = 0; i < records.size(); ++i)
            records[i].*field.member = column.data()[i];
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const int code = status.data()[i];
        // Checked before the cast to PointStatus, so that no record gets a status the engine does
        // not know. Valid codes run from 0 to statusCount - 1.
        if (code < 0 || code >= statusCount)
            throw py::value_error("record status " + std::to_string(code) + " is unknown");
        records[i].status = PointStatus(code);
        records[i].hasMapCoordinates = hasMap.data()[i];
    }
    return records;
}

std::vector<std::array<double, 2>> pointList(const py::object& points)
{
    std::vector<std::array<double, 2>> list;
    // An empty list stands for None, which leaves the job without points of its own.
    if (points.is_none())
        return list;
    const Doubles array = Doubles::ensure(points);
    if (!array || array.ndim() != 2 || array.shape(1) != 2)
        throw py::value_error("points must be an (n, 2) array of x, y");
    // An empty array is refused, since its empty list could not be told from None.
    if (array.shape(0) == 0)
        throw py::value_error("points is empty");
    list.resize(std::size_t(array.shape(0)));
    // The C-order data holds the pairs one after the other: row 3 is read from entries 6 and 7.
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i] = {array.data()[2 * i], array.data()[2 * i + 1]};
    return list;
}

std::array<double, 9> matrix(const py::object& value, const char* name)
{
    const Doubles array = Doubles::ensure(value);
    // Only the number of entries is tested, so nine numbers in a flat list are taken too, row by
    // row.
    if (!array || array.size() != 9)
        throw py::value_error(std::string(name) + " must be a 3 x 3 matrix");
    std::array<double, 9> h{};
    std::copy(array.data(), array.data() + 9, h.begin());
    return h;
}

Mapping mappingOf(const py::object& value)
{
    if (value.is_none())
        return Mapping();
    const std::array<double, 9> h = matrix(value, "mapping");
    // A last row of exactly 0, 0, 1 makes the mapping affine. The comparison has no tolerance:
    // 1e-12 in h[6], or 2 in h[8], takes the projective branch.
    return h[6] == 0 && h[7] == 0 && h[8] == 1 ? Mapping{Mapping::Kind::affine, h}
                                               : Mapping::projective(h);
}

py::array_t<double> matrixArray(const std::array<double, 9>& h)
{
    // A fresh array in C order, so h[0] to h[2] become the first row, and changes made in Python
    // do not reach the engine's value.
    py::array_t<double> array({3, 3});
    std::copy(h.begin(), h.end(), array.mutable_data());
    return array;
}

py::dict modelDict(const FittedModel& model)
{
    py::dict d;
    // Without a model only kind turns into None; the other entries are still filled from the
    // fields of model.
    d["kind"] = model.kind == ModelKind::none ? py::object(py::none())
                : py::str(model.kind == ModelKind::affine ? "affine" : "projective");
    d["matrix"] = matrixArray(model.h);
    d["inliers"] = model.inliers;
    d["rmse"] = model.rmse;
    d["shift_x"] = model.shiftX;
    d["shift_y"] = model.shiftY;
    d["rotation"] = model.rotation;
    d["scale_x"] = model.scaleX;
    d["scale_y"] = model.scaleY;
    d["shear"] = model.shear;
    d["note"] = model.note;
    return d;
}

/// A raster's facts as the plan gives them to Python.
py::dict factsDict(const RasterInfo& raster)
{
    py::dict d;
    d["path"] = raster.path;
    d["width"] = raster.width;
    d["height"] = raster.height;
    d["georeferenced"] = raster.georeferenced;
    d["crs"] = raster.crs;
    d["geotransform"] = py::make_tuple(raster.geotransform[0], raster.geotransform[1],
                                       raster.geotransform[2], raster.geotransform[3],
                                       raster.geotransform[4], raster.geotransform[5]);
    d["masked"] = raster.masked;
    const SampleRange& s = raster.samples;
    // The order of this tuple is the one factsOf unpacks with std::tie; the two have to change
    // together.
    d["samples"] = py::make_tuple(s.factor, s.band, s.stretched, s.low, s.high);
    return d;
}

// The reverse of factsDict. A missing key other than samples raises, so incomplete facts do not
// pass unnoticed.
RasterInfo factsOf(const py::handle& value)
{
    const auto d = value.cast<py::dict>();
    RasterInfo raster;
    raster.path = d["path"].cast<std::string>();
    raster.width = d["width"].cast<int>();
    raster.height = d["height"].cast<int>();
    raster.georeferenced = d["georeferenced"].cast<bool>();
    raster.crs = d["crs"].cast<std::string>();
    const auto gt = d["geotransform"].cast<std::vector<double>>();
    // The copy below writes as many values as gt holds, so the count must be six before it runs.
    if (gt.size() != 6)
        throw py::value_error("a raster's geotransform must hold six numbers");
    std::copy(gt.begin(), gt.end(), raster.geotransform.begin());
    raster.masked = d["masked"].cast<bool>();
    // Facts without samples are accepted and leave raster.samples at its initial value.
    if (d.contains("samples")) {
        const auto s = d["samples"].cast<std::tuple<double, int, bool, double, double>>();
        std::tie(raster.samples.factor, raster.samples.band, raster.samples.stretched,
                 raster.samples.low, raster.samples.high) = s;
    }
    return raster;
}

py::dict runJob(const std::string& first, const std::string& second, const py::object& points,
                const py::object& mapping, const JobArguments& arguments, const py::object& facts)
{
    // arguments.job sets neither points nor mapping; they and the facts are added here while the
    // GIL is held, since reading them touches Python objects.
    TiePointJob job = arguments.job(first, second);
    job.points = pointList(points);
    job.mapping = mappingOf(mapping);
    if (!facts.is_none()) {
        const auto both = facts.cast<py::sequence>();
        if (both.size() != 2)
            throw py::value_error("facts must be the first and the second raster's");
        job.first.facts = factsOf(both[0]);
        job.second.facts = factsOf(both[1]);
    }
    TiePointResult result;
    {
        // job and result are plain C++ values, so the engine can run while other Python threads go
        // on.
        py::gil_scoped_release release;
        result = runTiePointJob(job);
    }
    py::dict out;
    // A status that is neither ok nor failed is reported as cancelled. The columns and the model
    // are returned in all three cases, with whatever result holds.
    out["status"] = result.status.ok() ? "ok" : result.status.failed() ? "error" : "cancelled";
    out["kind"] = statusKindName(result.status.kind);
    out["message"] = result.status.message;
    out["columns"] = toColumns(result.points);
    out["model"] = modelDict(result.model);
    out["mapping"] = result.mapping.kind == Mapping::Kind::none ? py::object(py::none())
                                                                : py::object(matrixArray(result.mapping.h));
    out["matcher_seconds"] = result.matcherSeconds;
    return out;
}

/// ValueError naming the setting when the engine would refuse the
/// arguments, before any raster is opened: the one check the single job,
/// the dataset's client and its tasks all go through.
void checkSettings(const JobArguments& arguments)
{
    // Empty paths do here because only the settings are judged. An unknown model, fit or matcher
    // name already throws inside arguments.job.
    const Status checked = checkTiePointJob(arguments.job("", ""));
    // Lack of memory says nothing about the settings, so it becomes MemoryError and not
    // ValueError.
    if (checked.kind == StatusKind::outOfMemory)
        throw std::bad_alloc();
    if (!checked.ok())
        throw py::value_error(checked.message);
}

py::tuple fitRecords(const py::dict& columns, const JobArguments& arguments)
{
    // Works on a copy, so the caller's arrays stay as they are; the records are returned as they
    // stand after the fit.
    std::vector<TiePointRecord> records = fromColumns(columns);
    TiePointJob job;
    arguments.fitSettings(job);
    FittedModel model;
    {
        py::gil_scoped_release release;
        model = fitTiePointModel(job, records);
    }
    return py::make_tuple(toColumns(records), modelDict(model));
}

/// The records of a dataset run from (first, second, columns) tuples, the
/// columns as tiepoints gives them; ValueError for a malformed tuple or an
/// index beyond the `rasters` given.
DatasetResult pairRecords(const py::list& pairs, std::size_t rasters)
{
    DatasetResult result;
    // The pairs were matched earlier, so the result, and each pair below, is marked ok by a
    // default Status.
    result.status = Status();
    for (const py::handle& item : pairs) {
        const auto pair = item.cast<py::tuple>();
        if (pair.size() != 3)
            throw py::value_error("each pair must be (first, second, columns)");
        PairResult done;
        done.first = pair[0].cast<std::size_t>();
        done.second = pair[1].cast<std::size_t>();
        // With 3 rasters the indices 0 to 2 are allowed; they are positions in the plan's list of
        // rasters.
        if (done.first >= rasters || done.second >= rasters)
            throw py::value_error("a pair names a raster beyond the paths");
        done.result.status = Status();
        done.result.points = fromColumns(pair[2].cast<py::dict>());
        result.pairs.push_back(std::move(done));
    }
    return result;
}

/// The tool's CSV of a dataset's records, written by the one CSV writer of
/// the library.
std::string tiePointCsv(const std::vector<std::string>& paths, const py::list& pairs)
{
    // A plan with nothing but paths: raster k is paths[k], which is what the pair indices refer
    // to.
    DatasetPlan plan;
    plan.status = Status();
    for (const std::string& path : paths) {
        RasterInfo raster;
        raster.path = path;
        plan.rasters.push_back(raster);
    }
    const DatasetResult result = pairRecords(pairs, paths.size());
    std::ostringstream out;
    const Status written = writeTiePointCsv(out, plan, result);
    // Becomes RuntimeError in Python, so a partly written text is not returned.
    if (!written.ok())
        throw std::runtime_error(written.message);
    return out.str();
}

// Takes shift, which modelKind for a single pair does not, and has no "none".
AdjustModel adjustModel(const std::string& name)
{
    if (name == "shift") return AdjustModel::shift;
    if (name == "affine") return AdjustModel::affine;
    if (name == "projective") return AdjustModel::projective;
    throw py::value_error("model must be \"shift\", \"affine\" or \"projective\", got \"" +
                          name + "\"");
}

/// Where each raster's correction goes in `folder` (none when it is empty),
/// named as the tool names it; ValueError for one that is an input.
std::vector<std::string> correctedFiles(const DatasetPlan& plan, const DatasetResult& result,
                                        const std::string& folder, const CorrectOptions& options)
{
    // No folder gives no targets, so the writing loop in adjust has nothing to do.
    if (folder.empty())
        return {};
    std::vector<std::string> paths;
    for (const RasterInfo& raster : plan.rasters)
        paths.push_back(raster.path);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const PairResult& pair : result.pairs)
        pairs.emplace_back(pair.first, pair.second);
    // Named from the paths in plan order and the pairs; adjust uses the position in this list as
    // the raster's index.
    const std::vector<std::string> names = rasterOutputNames(paths, pairs);
    const InputFiles inputs(paths);
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back(correctedFile(folder, name, options));
        // adjust calls this before it adjusts or writes anything, so a clash with an input is
        // reported while the files are still untouched.
        if (const std::string* input = inputs.find(files.back()))
            throw py::value_error("correct: the corrected raster " + files.back() +
                                  " is the input " + *input + ": it would be overwritten");
    }
    return files;
}

/// The dataset's records adjusted (fz::adjustDataset), as the JSON report
/// the tool writes; the corrected rasters written into `correct` when it is
/// not empty. facts: one raster's facts per path; pairs as _tie_point_csv.
py::dict adjust(const py::list& facts, const py::list& pairs, const std::string& model,
                const std::string& loss, const std::vector<std::string>& references,
                const std::vector<std::string>& control, double lossScale, bool sigma,
                const std::string& correct,
                const std::string& correctFormat, const std::string& correctMode)
{
    DatasetPlan plan;
    plan.status = Status();
    for (const py::handle& item : facts)
        plan.rasters.push_back(factsOf(item));
    // The number of facts bounds the pair indices, so the plan's rasters are filled first.
    const DatasetResult result = pairRecords(pairs, plan.rasters.size());
    AdjustSettings settings;
    settings.model = adjustModel(model);
    // Tested by name first, as the choice below would take any other word for huber.
    if (loss != "huber" && loss != "cauchy")
        throw py::value_error("loss must be \"huber\" or \"cauchy\", got \"" + loss + "\"");
    settings.loss = loss == "cauchy" ? AdjustLoss::cauchy : AdjustLoss::huber;
    settings.references = references;
    for (const std::string& file : control) {
        const Status read = readGroundControl(file, settings.control);
        // A control file that cannot be read ends the call with a dict of kind and message alone,
        // without report and written; a caller must look at kind before using those keys.
        if (!read.ok()) {
            py::dict refused;
            refused["kind"] = statusKindName(read.kind);
            refused["message"] = read.message;
            return refused;
        }
    }
    settings.lossScale = lossScale;
    settings.computeSigma = sigma;
    CorrectOptions options;
    options.format = correctFormat;
    if (correctMode != "georeference" && correctMode != "warp")
        throw py::value_error("correct_mode must be \"georeference\" or \"warp\", got \"" +
                              correctMode + "\"");
    options.mode = correctMode == "warp" ? CorrectMode::warp : CorrectMode::georeference;
    const std::vector<std::string> targets = correctedFiles(plan, result, correct, options);
    py::dict out;
    std::ostringstream report;
    std::vector<std::string> written;
    Status status;
    {
        py::gil_scoped_release release;
        const AdjustResult adjusted = adjustDataset(plan, result, settings);
        status = adjusted.status;
        // Written whether or not the adjustment succeeded, so a report text goes back with a
        // failure too.
        writeAdjustReport(report, adjusted);
        // A failed adjustment writes no raster, and the first raster that fails stops the rest: if
        // the second of four fails, the third and fourth are not tried. status then carries that
        // failure to kind and message.
        for (std::size_t i = 0; status.ok() && i < targets.size(); ++i) {
            written.push_back(targets[i]);
            status = writeCorrectedRaster(targets[i], plan, adjusted, i, options);
        }
    }
    out["kind"] = statusKindName(status.kind);
    out["message"] = status.message;
    out["report"] = report.str();
    out["written"] = written;
    return out;
}

PairSelection selection(const std::string& name)
{
    if (name == "automatic") return PairSelection::automatic;
    if (name == "footprints") return PairSelection::footprints;
    if (name == "consecutive") return PairSelection::consecutive;
    throw py::value_error("pairs must be \"automatic\", \"footprints\" or \"consecutive\", got \"" +
                          name + "\"");
}

/// The sample range a job reads `path` with, as factsDict carries it; the
/// engine's status kind and message when it cannot be read.
py::dict sampleRange(const std::string& path, double factor, int band)
{
    SampleRange range;
    Status status;
    {
        py::gil_scoped_release release;
        status = readSampleRange(path, factor, band, range);
    }
    py::dict out;
    out["kind"] = statusKindName(status.kind);
    out["message"] = status.message;
    // Filled in on failure as well, with whatever range then holds; kind tells whether it can be
    // used.
    out["samples"] = py::make_tuple(range.factor, range.band, range.stretched, range.low,
                                    range.high);
    return out;
}

py::dict planPairs(const std::vector<std::string>& paths, const std::string& pairs, int gridColumns,
                   int gridRows, double pixelSpacing, double mapSpacing, double margin,
                   const JobArguments& arguments)
{
    PlanOptions options;
    options.templateWidth = arguments.templateWidth;
    options.templateHeight = arguments.templateHeight;
    options.searchWidth = arguments.searchWidth;
    options.searchHeight = arguments.searchHeight;
    options.factor = arguments.factor;
    options.selection = selection(pairs);
    // The grid comes from the separate parameters, not from arguments.gridColumns and
    // arguments.gridRows; only the window sizes and the factor are taken from arguments.
    options.gridColumns = gridColumns;
    options.gridRows = gridRows;
    options.pixelSpacing = pixelSpacing;
    options.mapSpacing = mapSpacing;
    options.margin = margin;
    DatasetPlan plan;
    {
        py::gil_scoped_release release;
        plan = planDataset(paths, options);
    }
    py::dict out;
    // A failed plan is not raised: ok and kind tell of it, and the lists below are still built
    // from what the plan holds.
    out["ok"] = plan.status.ok();
    out["kind"] = statusKindName(plan.status.kind);
    out["message"] = plan.status.message;
    out["notes"] = plan.notes;
    py::list rasters;
    for (const RasterInfo& raster : plan.rasters)
        rasters.append(factsDict(raster));
    out["rasters"] = rasters;
    py::list planned;
    for (const PlannedPair& pair : plan.pairs) {
        py::dict p;
        // first and second are positions in the rasters list, the form pairRecords expects back.
        p["first"] = pair.first;
        p["second"] = pair.second;
        // An (n, 2) array in C order, the layout pointList reads: point 4 is written to entries 8
        // and 9.
        py::array_t<double> points({py::ssize_t(pair.points.size()), py::ssize_t(2)});
        for (std::size_t i = 0; i < pair.points.size(); ++i) {
            points.mutable_data()[2 * i] = pair.points[i][0];
            points.mutable_data()[2 * i + 1] = pair.points[i][1];
        }
        p["points"] = points;
        // None and a 3 x 3 matrix are both forms mappingOf reads, so a planned mapping can be
        // given to runJob as it is.
        p["mapping"] = pair.mapping.kind == Mapping::Kind::none ? py::object(py::none())
                                                                : py::object(matrixArray(pair.mapping.h));
        p["overlap_pixels"] = pair.overlapPixels;
        // 0: the job's windows.
        p["template_size"] = py::make_tuple(pair.templateWidth, pair.templateHeight);
        p["search_size"] = py::make_tuple(pair.searchWidth, pair.searchHeight);
        planned.append(p);
    }
    out["pairs"] = planned;
    return out;
}

}  // namespace

void bindTiePoints(py::module_& module)
{
    // Built in code order, so STATUS_NAMES[code] names the value found in a status column.
    py::list names;
    for (int code = 0; code < statusCount; ++code)
        names.append(statusName(PointStatus(code)));
    module.attr("STATUS_NAMES") = py::tuple(names);

    // Values are not judged when they are assigned, beyond their type; checkSettings or the job
    // itself refuses bad ones later.
    py::class_<JobArguments>(module, "_JobArguments")
        .def(py::init<>())
        .def_readwrite("factor", &JobArguments::factor)
        .def_readwrite("template_width", &JobArguments::templateWidth)
        .def_readwrite("template_height", &JobArguments::templateHeight)
        .def_readwrite("search_width", &JobArguments::searchWidth)
        .def_readwrite("search_height", &JobArguments::searchHeight)
        .def_readwrite("grid_columns", &JobArguments::gridColumns)
        .def_readwrite("grid_rows", &JobArguments::gridRows)
        .def_readwrite("threshold", &JobArguments::threshold)
        .def_readwrite("model", &JobArguments::model)
        .def_readwrite("fit", &JobArguments::fit)
        .def_readwrite("forward_backward", &JobArguments::forwardBackward)
        .def_readwrite("round_trip_tolerance", &JobArguments::roundTripTolerance)
        .def_readwrite("outlier_tolerance", &JobArguments::outlierTolerance)
        .def_readwrite("allowed_invalid", &JobArguments::allowedInvalid)
        .def_readwrite("threads", &JobArguments::threads)
        .def_readwrite("in_memory", &JobArguments::inMemory)
        .def_readwrite("chain", &JobArguments::chain)
        .def_readwrite("first_band", &JobArguments::firstBand)
        .def_readwrite("second_band", &JobArguments::secondBand)
        .def(py::pickle(
            [](const JobArguments& a) {
                // The position in this tuple is the only link to the field. A new setting has to
                // be added here, read back at the same index below, and counted in the size test.
                return py::make_tuple(a.factor, a.templateWidth, a.templateHeight, a.searchWidth,
                                      a.searchHeight, a.gridColumns, a.gridRows, a.threshold,
                                      a.model, a.fit, a.forwardBackward, a.roundTripTolerance,
                                      a.outlierTolerance, a.allowedInvalid, a.threads, a.inMemory,
                                      a.chain, a.firstBand, a.secondBand);
            },
            [](const py::tuple& t) {
                // Refuses a tuple of another length, as its entries could land in the wrong
                // fields.
                if (t.size() != 19)
                    throw py::value_error("job arguments of another version");
                JobArguments a;
                a.factor = t[0].cast<double>();
                a.templateWidth = t[1].cast<int>();
                a.templateHeight = t[2].cast<int>();
                a.searchWidth = t[3].cast<int>();
                a.searchHeight = t[4].cast<int>();
                a.gridColumns = t[5].cast<int>();
                a.gridRows = t[6].cast<int>();
                a.threshold = t[7].cast<double>();
                a.model = t[8].cast<std::string>();
                a.fit = t[9].cast<std::string>();
                a.forwardBackward = t[10].cast<bool>();
                a.roundTripTolerance = t[11].cast<double>();
                a.outlierTolerance = t[12].cast<double>();
                a.allowedInvalid = t[13].cast<double>();
                a.threads = t[14].cast<int>();
                a.inMemory = t[15].cast<bool>();
                a.chain = t[16].cast<std::vector<std::string>>();
                a.firstBand = t[17].cast<int>();
                a.secondBand = t[18].cast<int>();
                return a;
            }));

    module.def("_tie_point_csv", &tiePointCsv, py::arg("paths"), py::arg("pairs"),
               "The tool's CSV (fz::writeTiePointCsv) of record columns gathered per pair: "
               "pairs is a list of (first, second, columns).");
    module.def("_adjust", &adjust, py::arg("facts"), py::arg("pairs"), py::arg("model"),
               py::arg("loss"), py::arg("references"), py::arg("control"), py::arg("loss_scale"),
               py::arg("sigma"),
               py::arg("correct"), py::arg("correct_format"), py::arg("correct_mode"),
               "Adjusts gathered pairs (fz::adjustDataset, GIL released): a dict of kind, "
               "message, the JSON report and the corrected rasters written.");
    // points and mapping have no default, so None must be passed to leave them out; only facts may
    // be omitted.
    module.def("_run_job", &runJob, py::arg("first"), py::arg("second"), py::arg("points"),
               py::arg("mapping"), py::arg("arguments"), py::arg("facts") = py::none(),
               "Runs the engine on one pair (GIL released); a dict of status, message, "
               "record columns, model, mapping. facts: None, or the two rasters' facts as "
               "_plan_dataset gives them, so that the job opens neither file for them.");
    module.def("_check_settings", &checkSettings, py::arg("arguments"),
               "ValueError naming the setting when the engine would refuse `arguments`.");
    // Needs only the model, fit, outlier tolerance and factor of arguments, as fitRecords builds
    // its job through fitSettings; the other settings have no effect here.
    module.def("_fit_records", &fitRecords, py::arg("columns"), py::arg("arguments"),
               "Fits the model to gathered record columns as one job would; (columns, model).");
    module.def("_sample_range", &sampleRange, py::arg("path"), py::arg("factor"),
               py::arg("band"),
               "The sample range a job reads path with through band (fz::readSampleRange), "
               "for a raster's facts: a dict of kind, message and samples.");
    module.def("_plan_dataset", &planPairs, py::arg("paths"), py::arg("pairs"),
               py::arg("grid_columns"), py::arg("grid_rows"), py::arg("pixel_spacing"),
               py::arg("map_spacing"), py::arg("margin"), py::arg("arguments"),
               "Plans a dataset's overlapping pairs and their points for the windows and "
               "factor of `arguments`; with each raster's facts (rasters).");
}

}  // namespace fz::python
