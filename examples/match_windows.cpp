// Finds one window of a raster in another through the library's exported
// classes: an image manager opens both rasters at a down-scale factor, a
// template is cut around a point of the first and a search window around a
// point of the second, and block matchers say where the template lies.
//
//   match_windows FIRST SECOND [FACTOR [X1 Y1 [X2 Y2]]]
//
// Positions are full-resolution pixels. By default the factor is 2, the
// template is cut at the first raster's centre and searched around the same
// point of the second. Prints each matcher's position in the second raster
// and its coefficient; exits 1 when a raster cannot be opened or no matcher
// finds the template.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "CFZDataset.h"
#include "CFZImage.h"
#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "CImageManager.h"

namespace matchwindows {
namespace {

// Window sides in working pixels: the search window leaves the template 32
// working pixels of play either way.
constexpr int templateSide = 64;
constexpr int searchSide = 128;

double argumentOr(int argc, char** argv, int i, double fallback)
{
    return i < argc ? std::atof(argv[i]) : fallback;
}

// The template matcher's best placement refined by a parabola, and the same
// peak refined by least squares on the pixel values.
char templateMatcher[] = "CFZImageBlockMatch_template";
char leastSquaresMatcher[] = "CFZImageBlockMatch_lsm";
char* const matchers[] = {templateMatcher, leastSquaresMatcher};

}  // namespace
}  // namespace matchwindows

using namespace matchwindows;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: match_windows FIRST SECOND [FACTOR [X1 Y1 [X2 Y2]]]\n");
        return 2;
    }
    const double factor = argumentOr(argc, argv, 3, 2.0);

    // The manager holds the dataset's records and owns the images it opens.
    CFZDatasetImage first{argv[1]}, second{argv[2]};
    CFZDataset dataset;
    dataset.images = {&first, &second};
    char imageClass[] = "CFZImage_GDAL";
    CImageManager manager;
    manager.init(&dataset, imageClass, factor);
    if (!manager.addOpenImage(0) || !manager.addOpenImage(1)) {
        std::fprintf(stderr, "cannot open %s and %s at factor %g\n", argv[1], argv[2], factor);
        return 1;
    }
    CFZImage* templateImage = manager.getImagePtr(0);
    CFZImage* searchImage = manager.getImagePtr(1);

    const double x1 = argumentOr(argc, argv, 4, templateImage->getWidth() * factor / 2);
    const double y1 = argumentOr(argc, argv, 5, templateImage->getHeight() * factor / 2);
    const double x2 = argumentOr(argc, argv, 6, x1);
    const double y2 = argumentOr(argc, argv, 7, y1);

    // Windows centred on the points, sampled bilinearly; the caller owns them.
    std::unique_ptr<CFZLocalImage> templ(
        templateImage->getLocalImageAt(x1, y1, templateSide, templateSide));
    std::unique_ptr<CFZLocalImage> search(
        searchImage->getLocalImageAt(x2, y2, searchSide, searchSide));
    if (!templ || !search) {
        std::fprintf(stderr, "cannot cut the windows\n");
        return 1;
    }
    std::printf("template %d x %d at (%.3f, %.3f) of %s, searched %d x %d around (%.3f, %.3f) "
                "of %s, factor %g\n",
                templateSide, templateSide, x1, y1, argv[1], searchSide, searchSide, x2, y2,
                argv[2], factor);

    bool found = false;
    for (char* name : matchers) {
        std::unique_ptr<CFZImageBlockMatch> matcher(CFZImageBlockMatch::createObject(name));
        if (!matcher)
            continue;
        // A coefficient of 0 means no match; the position is then not one.
        MATCH_POINT match{0, x2, y2, 0};
        matcher->match(templ.get(), search.get(), match, true);
        if (match.coefficient != 0)
            std::printf("%-28s found at (%.3f, %.3f), coefficient %.4f\n", name, match.x, match.y,
                        match.coefficient);
        else
            std::printf("%-28s no match\n", name);
        found = found || match.coefficient != 0;
    }
    return found ? 0 : 1;
}
