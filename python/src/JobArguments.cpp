/*
 * Turns the Python layer's settings into the engine's TiePointJob. job fills in the paths,
 * windows, grid and matcher chain, then calls fitSettings for the model, fit, outlier tolerance
 * and factors; fitSettings is also used alone when gathered records are fitted. Model and fit
 * names are matched exactly, and an unknown one throws ValueError.
 */
#include "JobArguments.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace fz::python {

namespace {

ModelKind modelKind(const std::string& name)
{
    if (name == "affine") return ModelKind::affine;
    if (name == "projective") return ModelKind::projective;
    if (name == "none") return ModelKind::none;
    throw py::value_error("model must be \"affine\", \"projective\" or None, got \"" + name + "\"");
}

FitMethod fitMethod(const std::string& name)
{
    if (name == "ransac") return FitMethod::ransac;
    if (name == "lmeds") return FitMethod::lmeds;
    throw py::value_error("fit must be \"ransac\" or \"lmeds\", got \"" + name + "\"");
}

}  // namespace

void JobArguments::fitSettings(TiePointJob& job) const
{
    job.settings.model = modelKind(model);
    job.settings.fitMethod = fitMethod(fit);
    job.settings.outlierTolerance = outlierTolerance;
    job.first.factor = job.second.factor = factor;
}

TiePointJob JobArguments::job(const std::string& first, const std::string& second) const
{
    TiePointJob job;
    job.first.path = first;
    job.second.path = second;
    job.first.imageClass = job.second.imageClass = inMemory ? "CFZImage_Memory" : "CFZImage_GDAL";
    job.settings.templateWidth = templateWidth;
    job.settings.templateHeight = templateHeight;
    job.settings.searchWidth = searchWidth;
    job.settings.searchHeight = searchHeight;
    job.gridColumns = gridColumns;
    job.gridRows = gridRows;
    job.settings.threshold = threshold;
    job.settings.forwardBackward = forwardBackward;
    job.settings.roundTripTolerance = roundTripTolerance;
    job.settings.allowedInvalidShare = allowedInvalid;
    job.settings.threads = threads;
    job.first.band = firstBand;
    job.second.band = secondBand;
    // An empty list leaves the default chain in place. matchChainNamed gives an empty chain for an
    // unknown name, which unknown then holds for the message.
    if (!chain.empty()) {
        std::string unknown;
        job.settings.chain = matchChainNamed(chain, &unknown);
        if (job.settings.chain.empty())
            throw py::value_error("chain: no matcher named \"" + unknown + "\"");
    }
    // Comes after the names are resolved, so that the bands are applied to a named chain as well
    // as to the default.
    job.settings.chain = chainForBands(job.settings.chain, firstBand, secondBand);
    fitSettings(job);
    return job;
}

}  // namespace fz::python
