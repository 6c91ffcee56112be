/*
 * Times an in-memory image's window reads and a pattern correlation against row copies, OpenCV
 * calls and a plain loop. setUp loads the raster, makes one destination window per side and copies
 * the whole image out as the baselines' source, then checks the two sides against each other.
 * addTo comes after a successful setUp and gives the registry callbacks with raw pointers into
 * this object, so the object and the caller's window list must stay alive while they run. The read
 * callbacks share the two destinations and so cannot run concurrently.
 */
#include "bench_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

namespace fz::bench {

namespace {

// A writable array, because createObject takes a char* and a string literal is const.
char localImageClass[] = "CFZLocalImageImpl";

/// The file-backed benchmarks of bench_reads.cpp that read the same kind
/// of window from the same raster at s = 1.
const char* const fileBackedWhole = "whole/s1/ours";
const char* const fileBackedSubPixel = "subpixel/s1/ours";
const char* const fileBackedRotated = "rotated/s1/ours";

CFZLocalImage* newLocal(int imageWidth, int imageHeight, int width, int height)
{
    CFZLocalImage* local = CFZLocalImage::createObject(localImageClass);
    if (local != nullptr)
        local->setSize(imageWidth, imageHeight, width, height);
    return local;
}

/// The window's rows copied one by one: what a whole-pixel read must do.
void copyRows(const IplImage* source, const Window& w, IplImage* target)
{
    // The offset is formed in size_t so that a large raster cannot overflow int. Pixels are one
    // byte, so left counts bytes too.
    const char* from = source->imageData + size_t(w.top) * size_t(source->widthStep) + w.left;
    char* to = target->imageData;
    for (int row = 0; row < windowSide; ++row) {
        std::memcpy(to, from, windowSide);
        from += source->widthStep;
        to += target->widthStep;
    }
}

/// The window with its corner at (left + fx, top + fy) at s = 1, sampled
/// with cvGetRectSubPix from the part of `source` it reaches (one pixel of
/// margin), so that the single-precision centre stays small.
void rectSubPix(IplImage* source, const Window& w, IplImage* target)
{
    CvMat part;
    // Makes a header over the source's own pixels, without copying. The 67 x 67 part has to lie
    // inside the image: left and top at least 1, left + 66 at most the width, and top + 66 at most
    // the height.
    cvGetSubRect(source, &part, cvRect(w.left - 1, w.top - 1, windowSide + 3, windowSide + 3));
    // cvGetRectSubPix puts the first sample (64 - 1) / 2 = 31.5 before the centre. With fx = 0.25
    // the centre is 32.75 and the first column 1.25, which is left + 0.25 once the margin pixel is
    // taken off.
    cvGetRectSubPix(&part, target,
                    cvPoint2D32f(w.fx + windowSide * 0.5 + 0.5, w.fy + windowSide * 0.5 + 0.5));
}

/// A window centred on (left + 32 + fx, top + 32 + fy) turned by angle,
/// sampled straight from the whole image.
void quadrangle(IplImage* source, const Window& w, IplImage* target)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // The last column is the window's centre in coordinates where whole numbers are pixel centres,
    // hence the - 0.5. At angle 0, column 0 would fall at left + 32 + fx - 0.5 - 31.5 = left + fx,
    // as in rectSubPix.
    double matrix[6] = {c, -s, w.left + windowSide / 2 + w.fx - 0.5,
                        s, c,  w.top + windowSide / 2 + w.fy - 0.5};
    CvMat map = cvMat(2, 3, CV_64FC1, matrix);
    cvGetQuadrangleSubPix(source, target, &map);
}

/// The correlation coefficient of two prepared patterns as a plain loop over
/// two int8 arrays, the sums of squares known.
double plainCorrelation(const std::vector<char>& a, const std::vector<char>& b, double sumA,
                        double sumB)
{
    // Plain char is unsigned on some platforms, so the sign is fixed here.
    const signed char* p = reinterpret_cast<const signed char*>(a.data());
    const signed char* q = reinterpret_cast<const signed char*>(b.data());
    // An int is enough: 4096 products of at most 128 * 128 add up to 67,108,864.
    int sum = 0;
    for (size_t i = 0, n = a.size(); i < n; ++i)
        sum += p[i] * q[i];
    return sum / std::sqrt(sumA * sumB);
}

// Runs over a's size, so b must be at least as large.
int largestDifference(const IplImage* a, const IplImage* b)
{
    int worst = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) {
            // Compared as unsigned greys: as signed chars, 200 and 100 would become -56 and 100
            // and differ by 156 instead of 100.
            const int u = static_cast<unsigned char>(a->imageData[y * a->widthStep + x]);
            const int v = static_cast<unsigned char>(b->imageData[y * b->widthStep + x]);
            worst = std::max(worst, std::abs(u - v));
        }
    return worst;
}

}  // namespace

bool MemoryBenchmarks::setUp(const std::string& path, const std::vector<Window>& windowSet)
{
    windows = &windowSet;
    image.reset(CFZImage::createObject("CFZImage_Memory"));
    if (!image || !image->open(path.c_str(), 1.0)) {
        std::fprintf(stderr, "the in-memory image cannot open %s\n", path.c_str());
        return false;
    }
    const int width = image->getWidth(), height = image->getHeight();
    local.reset(newLocal(width, height, windowSide, windowSide));
    target.reset(newLocal(width, height, windowSide, windowSide));
    whole.reset(image->getLocalImage(0, 0, width, height));
    if (!local || !target || !whole || local->getImage() == nullptr ||
        target->getImage() == nullptr || whole->getImage() == nullptr) {
        std::fprintf(stderr, "no memory for the in-memory benchmarks\n");
        return false;
    }
    return sameAsBaselines() && setUpCorrelation();
}

/// Our reads must give the baselines' pixels, or the ratios would compare
/// different work. The rotated read samples from the reachable part of the
/// image, whose fixed-point positions may round one grey level apart.
bool MemoryBenchmarks::sameAsBaselines() const
{
    IplImage* source = whole->getImage();
    IplImage* ours = local->getImage();
    IplImage* theirs = target->getImage();
    // Needs at least 200 windows. Each difference is taken before the next read overwrites the
    // shared destinations.
    for (size_t i = 0; i < 200; ++i) {
        const Window& w = (*windows)[i];
        image->readLocalImage(local.get(), w.left, w.top);
        copyRows(source, w, theirs);
        const int wholeDiff = largestDifference(ours, theirs);
        image->readLocalImage(local.get(), w.left + w.fx, w.top + w.fy);
        rectSubPix(source, w, theirs);
        const int subPixelDiff = largestDifference(ours, theirs);
        // This read takes the window's centre, where readLocalImage takes its corner.
        image->readRotatedLocalImage(local.get(), w.left + windowSide / 2 + w.fx,
                                     w.top + windowSide / 2 + w.fy, angle);
        quadrangle(source, w, theirs);
        const int rotatedDiff = largestDifference(ours, theirs);
        if (wholeDiff != 0 || subPixelDiff != 0 || rotatedDiff > 1) {
            std::fprintf(stderr,
                         "in-memory reads differ from the baselines at (%d, %d): whole %d, "
                         "sub-pixel %d, rotated %d grey levels\n",
                         w.left, w.top, wholeDiff, subPixelDiff, rotatedDiff);
            return false;
        }
    }
    return true;
}

bool MemoryBenchmarks::setUpCorrelation()
{
    prepared.clear();
    for (const Window& w : *windows) {
        LocalPtr window(image->getLocalImage(w.left, w.top, windowSide, windowSide));
        if (!window)
            return false;
        window->prepareCorrelation();
        // A pattern of any size but 64 * 64 = 4096 counts as not built. That is no failure: setUp
        // still succeeds, and the emptied `prepared` tells addTo to leave correlation out.
        if (window->getPattern().size() != size_t(windowSide * windowSide)) {
            std::fprintf(stderr, "prepareCorrelation builds no pattern: correlate not run\n");
            prepared.clear();
            return true;
        }
        prepared.push_back(std::move(window));
    }
    // The last pair reads prepared[200], so at least 201 windows are needed.
    for (size_t k = 0; k < 200; ++k) {
        CFZLocalImage* a = prepared[k].get();
        CFZLocalImage* b = prepared[k + 1].get();
        const double ours = a->correlate(b);
        const double plain = plainCorrelation(a->getPattern(), b->getPattern(),
                                              a->getSumOfSquares(), b->getSumOfSquares());
        // Written as a negated <= so that a NaN on either side fails too; a plain > 1e-12 would
        // let it pass.
        if (!(std::abs(ours - plain) <= 1e-12)) {
            std::fprintf(stderr, "correlate gives %.15g, the plain loop %.15g\n", ours, plain);
            return false;
        }
    }
    return true;
}

void MemoryBenchmarks::addTo(Registry& registry)
{
    const std::vector<Window>& set = *windows;
    CFZImage* memory = image.get();
    CFZLocalImage* into = local.get();
    IplImage* source = whole->getImage();
    IplImage* theirs = target->getImage();

    // The number is the target for ours / baseline, as wholeTarget is in bench_reads.cpp: 1.5
    // allows half as much time again.
    registry.add(
        "memory/whole/s1", "in-memory whole-pixel, s=1 vs memcpy rows", 1.5, set,
        [memory, into](const Window& w) {
            memory->readLocalImage(into, w.left, w.top);
            return true;
        },
        [source, theirs](const Window& w) {
            copyRows(source, w, theirs);
            return true;
        });
    registry.add(
        "memory/subpixel/s1", "in-memory sub-pixel, s=1 vs cvGetRectSubPix", 1.2, set,
        [memory, into](const Window& w) {
            memory->readLocalImage(into, w.left + w.fx, w.top + w.fy);
            return true;
        },
        [source, theirs](const Window& w) {
            rectSubPix(source, w, theirs);
            return true;
        });
    registry.add(
        "memory/rotated/s1", "in-memory rotated 0.3 rad vs cvGetQuadrangleSubPix", 1.2, set,
        [memory, into](const Window& w) {
            memory->readRotatedLocalImage(into, w.left + windowSide / 2 + w.fx,
                                          w.top + windowSide / 2 + w.fy, angle);
            return true;
        },
        [source, theirs](const Window& w) {
            quadrangle(source, w, theirs);
            return true;
        });

    // Neither name is registered in this branch, which is why the row reads "not run".
    if (prepared.empty()) {
        registry.compare("correlate 64x64 prepared vs plain int8 loop", "memory/correlate/ours",
                         "memory/correlate/raw");
    } else {
        // Window k against window k + 1, the last against the first.
        const auto pairOf = [this](const Window& w) {
            // The index comes from the element's address, so w must refer into *windows itself; a
            // copy would give a meaningless k. With 20,000 windows the last, k = 19,999, pairs
            // with 20,000 % 20,000 = 0.
            const size_t k = size_t(&w - windows->data());
            return std::pair{prepared[k].get(), prepared[(k + 1) % prepared.size()].get()};
        };
        registry.add(
            "memory/correlate", "correlate 64x64 prepared vs plain int8 loop", 1.5, set,
            [pairOf](const Window& w) {
                const auto [a, b] = pairOf(w);
                // The result is otherwise unused, and the compiler could drop the work.
                benchmark::DoNotOptimize(a->correlate(b));
                return true;
            },
            [pairOf](const Window& w) {
                const auto [a, b] = pairOf(w);
                benchmark::DoNotOptimize(plainCorrelation(a->getPattern(), b->getPattern(),
                                                          a->getSumOfSquares(),
                                                          b->getSumOfSquares()));
                return true;
            });
    }

    // The names must match those given to add, with "/ours" appended. These rows divide two of our
    // own timings, in-memory by file-backed.
    registry.compare("in-memory / file-backed: whole-pixel, s=1", "memory/whole/s1/ours",
                     fileBackedWhole);
    registry.compare("in-memory / file-backed: sub-pixel, s=1", "memory/subpixel/s1/ours",
                     fileBackedSubPixel);
    registry.compare("in-memory / file-backed: rotated 0.3 rad, s=1", "memory/rotated/s1/ours",
                     fileBackedRotated);
}

}  // namespace fz::bench
