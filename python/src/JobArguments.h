// The settings of a tie-point job as the Python layer passes them: plain
// fields, pickled into every Dask task, made into the engine's job.
#ifndef FZ_PYTHON_JOB_ARGUMENTS_H
#define FZ_PYTHON_JOB_ARGUMENTS_H

#include <string>
#include <vector>

#include "FZTiePoints.h"

namespace fz::python {

class JobArguments {
public:
    double factor = 1;
    int templateWidth = defaults::templateSide, templateHeight = defaults::templateSide;
    int searchWidth = defaults::searchSide, searchHeight = defaults::searchSide;
    int gridColumns = 10, gridRows = 10;
    double threshold = defaults::threshold;
    std::string model = "affine", fit = "ransac";
    bool forwardBackward = true;
    double roundTripTolerance = 0.5, outlierTolerance = 1, allowedInvalid = 0.5;
    int threads = 0;
    bool inMemory = false;
    /// Matcher names (fz::matchChainNamed); empty: the default chain.
    std::vector<std::string> chain;
    /// The band matched in each raster, 1-based; 0: the image class's own.
    int firstBand = 0, secondBand = 0;

    /// The model, fit and tolerance fields of `job`, and both factors.
    /// ValueError for a model or fit name that is not known.
    void fitSettings(TiePointJob& job) const;
    /// The job on two rasters, with neither points nor mapping. ValueError
    /// for a chain naming an unknown matcher.
    TiePointJob job(const std::string& first, const std::string& second) const;
};

}  // namespace fz::python

#endif
