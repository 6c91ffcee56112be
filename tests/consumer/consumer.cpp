// Uses every exported class once, the way a host program would, and exits
// non-zero if any of them does not answer as documented. Built both through
// the CMake package and through pkg-config, against the installed files.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include <opencv2/core/core_c.h>

#include "CFZDataset.h"
#include "CFZImage.h"
#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "CFZParabolaPeak.h"
#include "CImageManager.h"
#include "FZPromptLib.h"
#include "FZTiePoints.h"

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    std::printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
}

// A window of smooth texture whose pattern is shifted by (dx, dy) pixels.
CFZLocalImage* texturedWindow(int width, int height, int dx, int dy)
{
    char className[] = "CFZLocalImageImpl";
    CFZLocalImage* local = CFZLocalImage::createObject(className);
    IplImage* pixels = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = x + dx, v = y + dy;
            const double grey = 128 + 50 * std::sin(u * 0.31) * std::cos(v * 0.23) +
                                40 * std::sin((u + 2 * v) * 0.11);
            CV_IMAGE_ELEM(pixels, unsigned char, y, x) = static_cast<unsigned char>(grey);
        }
    local->setSize(width, height, width, height);
    local->setGeometry(width * 0.5, height * 0.5, 0.0, 1.0);
    local->setImage(pixels);
    return local;
}

}  // namespace

int main()
{
    std::unique_ptr<CFZImage> image(CFZImage::createObject("CFZImage_GDAL"));
    check(image != nullptr, "CFZImage::createObject(\"CFZImage_GDAL\")");
    check(image && !image->open("/nonexistent/raster.tif", 1.0), "open of a missing raster fails");
    check(CFZImage::createObject("CFZImage_gdal") == nullptr, "factory names are exact");

    // The search window is 96 x 96 about (48, 48); the template is its
    // pattern moved by (5, -3), so it is found 5 right and 3 up of the centre.
    std::unique_ptr<CFZLocalImage> search(texturedWindow(96, 96, 0, 0));
    std::unique_ptr<CFZLocalImage> templ(texturedWindow(32, 32, 37, 13));
    char matcherName[] = "CFZImageBlockMatch_template";
    std::unique_ptr<CFZImageBlockMatch> matcher(CFZImageBlockMatch::createObject(matcherName));
    check(matcher != nullptr, "CFZImageBlockMatch::createObject(template)");
    MATCH_POINT result{};
    if (matcher)
        matcher->match(templ.get(), search.get(), result, true);
    std::printf("  match at (%.3f, %.3f), coefficient %.4f\n", result.x, result.y,
                result.coefficient);
    check(result.coefficient > 0.99 && std::fabs(result.x - 53.0) < 0.05 &&
              std::fabs(result.y - 29.0) < 0.05,
          "template found where it was cut");

    // A surface whose maximum lies a quarter pixel right of its centre pixel.
    IplImage* surface = cvCreateImage(cvSize(3, 3), IPL_DEPTH_32F, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            CV_IMAGE_ELEM(surface, float, y, x) =
                static_cast<float>(1.0 - (x - 1.25) * (x - 1.25) - (y - 1.0) * (y - 1.0));
    CFZParabolaPeak peak;
    DPOINT2D point{};
    point.x = 1;
    point.y = 1;
    check(peak.run(surface, point) && std::fabs(point.x - 1.25) < 1e-6 &&
              std::fabs(point.y - 1.0) < 1e-6,
          "parabola peak refined to a quarter pixel");
    cvReleaseImage(&surface);

    fz::TiePointJob job;
    job.first.path = job.second.path = "/nonexistent/raster.tif";
    const fz::TiePointResult run = fz::runTiePointJob(job);
    check(run.status.failed() && !run.status.message.empty(),
          "a tie-point job on a missing raster says why it failed");
    check(fz::pixelView(*fz::makeLocalImage(4, 3)).cols == 4, "a pixel view of a window");

    CFZDatasetImage missing{"/nonexistent/raster.tif"};
    CFZDataset dataset;
    dataset.images.push_back(&missing);
    fzSystemSetting()->verbosity = 0;
    int prompts = 0;
    fzSetPromptSink([](const char*, std::size_t, void* count) { ++*static_cast<int*>(count); },
                    &prompts);
    CImageManager manager;
    char imageClass[] = "CFZImage_Memory";
    manager.init(&dataset, imageClass, 2.0);
    std::vector<int> wanted{0};
    check(!manager.openImages(wanted) && prompts == 1, "manager reports a missing image");
    fzSetPromptSink(nullptr, nullptr);

    std::printf("%s\n", failures == 0 ? "consumer: all checks passed" : "consumer: FAILED");
    return failures == 0 ? 0 : 1;
}
