/*
 * Turns residuals into colours and writes an RGB matrix as a PNG. roundResidualScale gives a round
 * value that can serve as the top residualColour divides by. writePng copies the pixels into a MEM
 * dataset, has the PNG driver copy that to an OutputFile, and commits the output only when no
 * error was recorded up to and including the close.
 */
#include "dataset/PicturePng.h"

#include <algorithm>
#include <cmath>

#include <gdal.h>
#include <gdal_priv.h>

#include "platform/GdalErrorLatch.h"
#include "platform/OutputFile.h"

namespace fz {

cv::Scalar residualColour(double residual, double top)
{
    // A residual that is not finite counts as the top of the scale, so it shows red.
    const double t = std::clamp(std::isfinite(residual) ? residual / top : 1.0, 0.0, 1.0);
    // Green runs through yellow to red: residual 1 with top 4 gives t = 0.25 and (127.5, 255, 0).
    return t < 0.5 ? cv::Scalar(510 * t, 255, 0) : cv::Scalar(255, 255 * (2 - 2 * t), 0);
}

double roundResidualScale(std::vector<double>& residuals)
{
    if (residuals.empty())
        return 1;
    const std::size_t at = residuals.size() * 95 / 100;
    // Reorders the caller's vector, just enough to put the 95th percentile at its place: 40
    // residuals give index 38.
    std::nth_element(residuals.begin(), residuals.begin() + std::ptrdiff_t(at), residuals.end());
    for (const double round : {0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0})
        if (residuals[at] <= round)
            return round;
    return 10;
}

/// zlib's fastest level: a picture is a look at the points, written on
/// every run, and the default level takes several times as long for a file
/// a tenth smaller.
const char* const pngOptions[] = {"ZLEVEL=1", nullptr};

bool writePng(const std::string& path, const cv::Mat& rgb, std::string& error)
{
    GDALDriverH mem = GDALGetDriverByName("MEM"), png = GDALGetDriverByName("PNG");
    if (mem == nullptr || png == nullptr) {
        error = "GDAL has no PNG driver";
        return false;
    }
    GDALDatasetH image = GDALCreate(mem, "", rgb.cols, rgb.rows, 3, GDT_Byte, nullptr);
    if (image == nullptr) {
        error = "cannot make the picture in memory";
        return false;
    }
    cv::Mat pixels = rgb.isContinuous() ? rgb : rgb.clone();
    // Interleaved bytes: 3 to the next pixel, step to the next row, 1 to the next band.
    const CPLErr status = GDALDatasetRasterIO(image, GF_Write, 0, 0, rgb.cols, rgb.rows,
                                              pixels.data, rgb.cols, rgb.rows, GDT_Byte, 3,
                                              nullptr, 3, int(pixels.step), 1);
    GdalErrorLatch latch;
    OutputFile output(path);
    GDALDatasetH out = status == CE_None && !output.path().empty()
                           ? GDALCreateCopy(png, output.gdalPath().c_str(), image, FALSE,
                                            const_cast<char**>(pngOptions), nullptr, nullptr)
                           : nullptr;
    GDALClose(image);
    // A copy that failed is dropped without writing it again.
    if (out != nullptr && (latch.failed() || output.failed()))
        GDALDataset::FromHandle(out)->MarkSuppressOnClose();
    // Closing can still write, so errors are checked again after it and before the commit.
    GDALClose(out);
    if (out == nullptr || latch.failed() || output.failed()) {
        error = output.path().empty() ? output.error()
                                      : output.failure(latch.failed() ? latch.message()
                                                                      : "the PNG driver failed");
        return false;
    }
    return output.commit(error);
}

}  // namespace fz
