/*
 * Runs each window configuration over the posed rasters and writes the errors as CSV rows and raw
 * windows. measurePrecision builds one job per configuration and pose, and deals each job's points
 * to threads that own their images, matchers, random generator and Output, so no locking is
 * needed. measurePose cuts a template and a search window, alters their pixels, runs the matchers,
 * then hands the template matcher's whole-pixel peak to phase correlation and to the exported
 * pairs. The files are written after the threads have joined. GDAL's drivers must be registered
 * before the call, because the threads open images at once.
 */
#include "precision_study.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CFZImage.h"
#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "FZTiePoints.h"
#include "study_poses.h"

namespace fz::bench {

namespace {

/// One configuration of windows: factor, template side, added noise, and
/// what is done to the template's pixels.
enum Change { same, crossBand, unrelated };
// Indexed by Change, so the order must follow the enumerators; the text fills the CSV's change
// column.
const char* const changeNames[] = {"same band", "cross-band", "unrelated"};

// The side is in working pixels, and the noise is a standard deviation in grey levels, 0 for none.
struct Config {
    int downScale;
    int side;
    double noise;
    Change change;
};

// Each factor and side gives four configurations, 16 in all. Noise is tried on same-band pairs
// alone, so the effects of noise and of a changed band stay apart.
std::vector<Config> configs()
{
    std::vector<Config> all;
    for (int s : {3, 4})
        for (int side : {21, 65}) {
            for (double noise : {0.0, 8.0})
                all.push_back({s, side, noise, same});
            all.push_back({s, side, 0.0, crossBand});
            all.push_back({s, side, 0.0, unrelated});
        }
    return all;
}

/// The search window is the template plus 12 working pixels on each side;
/// its centre lies up to 6 off the truth.
constexpr int searchMargin = 12;
// In working pixels, and half of searchMargin: a true place 6 off the centre still leaves 6 pixels
// between the template's edge and the window's.
constexpr double slack = 6;

struct Method {
    const char* label;
    const char* className;
    bool refine;
};
// measurePose loops over these with a literal 3, so adding an entry means changing its array and
// loops too. The labels go unquoted into a CSV column and must hold no comma.
const Method methods[] = {
    {"template + parabola", "CFZImageBlockMatch_template", true},
    {"lsm", "CFZImageBlockMatch_lsm", true},
    {"orientation", "CFZImageBlockMatch_orientation", true},
};

using ImagePtr = fz::ImageHandle;
using LocalPtr = fz::LocalImageHandle;
using MatcherPtr = fz::MatcherHandle;

ImagePtr openImage(const std::string& path, int downScale)
{
    return fz::openImage("CFZImage_GDAL", path, downScale);
}

// A header over the window's own pixels, not a copy: writing through it changes what the matchers
// see, and it must not outlive the window. widthStep is passed because rows may be padded.
cv::Mat pixelsOf(CFZLocalImage& window)
{
    IplImage* image = window.getImage();
    return cv::Mat(image->height, image->width, CV_8U, image->imageData, image->widthStep);
}

// The Mat is passed by value but shares its pixels, so the noise lands in the window itself. Sums
// are rounded and clamped to 0 to 255: 250 + 8.3 becomes 255.
void addNoise(cv::Mat pixels, double sigma, std::mt19937& random)
{
    std::normal_distribution<double> noise(0, sigma);
    for (int y = 0; y < pixels.rows; ++y)
        for (int x = 0; x < pixels.cols; ++x) {
            uchar& v = pixels.at<uchar>(y, x);
            v = cv::saturate_cast<uchar>(v + noise(random));
        }
}

/// Another band of the same scene: the contrast inverted on a checkerboard
/// of 300-pixel cells of the raster, then a gamma of 0.5. Pixels are placed
/// by the window's own geometry, so the change belongs to the scene.
void changeBand(CFZLocalImage& window)
{
    cv::Mat pixels = pixelsOf(window);
    for (int y = 0; y < pixels.rows; ++y)
        for (int x = 0; x < pixels.cols; ++x) {
            double gx = x + 0.5, gy = y + 0.5;
            window.localToGlobal(gx, gy);
            uchar& v = pixels.at<uchar>(y, x);
            // Comparing with != 0 also holds for a negative sum, whose remainder is -1. The point
            // (350, 100) lies in cell (1, 0), an odd sum, so it is inverted: a value of 64 becomes
            // 191 and, after the root, 221; uninverted it would become 128.
            const bool inverted = (int(std::floor(gx / 300)) + int(std::floor(gy / 300))) % 2 != 0;
            const double value = (inverted ? 255 - v : v) / 255.0;
            v = cv::saturate_cast<uchar>(255 * std::sqrt(value));
        }
}

// What one thread has gathered. Entries of pairs and bytes are appended together, so the nth row
// describes the nth pair of windows.
struct Output {
    std::string results, pairs, bytes;
};

// The attribute lets the compiler check the arguments against the format. A row must stay under
// 512 characters, or its end, newline included, is cut off.
void row(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void row(std::string& out, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

/// The label of a point's group: configuration, kind of pair and the
/// fractional shift in working pixels (shifted pairs; -1 otherwise).
std::string groupOf(const Config& c, const Pose& pose)
{
    char text[160];
    // Whole working pixels drop out, so equal sub-pixel shifts share a group: a shift of 3 gives
    // 0.75 at s = 4 but 0 at s = 3.
    const double fx =
        pose.kind == shifted ? std::fmod(pose.pose.shiftX, c.downScale) / c.downScale : -1;
    const double fy =
        pose.kind == shifted ? std::fmod(pose.pose.shiftY, c.downScale) / c.downScale : -1;
    std::snprintf(text, sizeof text, "%d,%d,%g,%s,%s,%.4f,%.4f", c.downScale, c.side, c.noise,
                  changeNames[c.change], kindNames[pose.kind], fx, fy);
    return text;
}

/// A point and its number, unique over the study.
struct Numbered {
    Point point;
    long id;
};

// Returns false as soon as an image does not open or a window cannot be cut; rows already appended
// stay in `out`, and the caller discards them.
bool measurePose(const std::string& dir, const Config& c, const Pose& pose,
                 const std::vector<Numbered>& points, unsigned seed, Output& out)
{
    ImagePtr reference = openImage(rasterPath(dir, "reference"), c.downScale);
    ImagePtr posed = openImage(rasterPath(dir, pose.name), c.downScale);
    if (!reference || !posed)
        return false;
    MatcherPtr matchers[3], whole = fz::makeMatcher("CFZImageBlockMatch_template");
    for (int m = 0; m < 3; ++m)
        matchers[m] = fz::makeMatcher(methods[m].className);
    const std::string group = groupOf(c, pose);
    const int searchSide = c.side + 2 * searchMargin;
    cv::Mat hann;
    // Tapers the windows towards their edges, since phase correlation treats an image as periodic
    // and would otherwise respond to the jump at its borders.
    cv::createHanningWindow(hann, cv::Size(c.side, c.side), CV_32F);
    std::mt19937 random(seed);
    for (const Numbered& numbered : points) {
        const Point& p = numbered.point;
        const long id = numbered.id;
        LocalPtr templ(
            pose.kind != shifted
                ? posed->getRotatedLocalImage(p.templX, p.templY, pose.pose.angle, c.side, c.side)
                : posed->getLocalImageAt(p.templX, p.templY, c.side, c.side));
        // Unrelated pairs look 700 pixels away from the truth.
        const double away = c.change == unrelated ? 700 : 0;
        LocalPtr search(
            reference->getLocalImageAt(p.searchX + away, p.searchY - away, searchSide, searchSide));
        if (!templ || !search || !templ->getImage() || !search->getImage())
            return false;
        if (c.change == crossBand)
            changeBand(*templ);
        // Both windows draw from the same running generator, so their noise differs. This must
        // precede the matching and the export, so that the matchers and the peers see the same
        // pixels.
        if (c.noise > 0) {
            addNoise(pixelsOf(*templ), c.noise, random);
            addNoise(pixelsOf(*search), c.noise, random);
        }
        // The truth in the search window's own working pixels, moved along with the window for
        // unrelated pairs.
        double tx = p.trueX + away, ty = p.trueY - away;
        search->globalToLocal(tx, ty);
        const double s = c.downScale;
        for (int m = 0; m < 3; ++m) {
            MATCH_POINT r{};
            matchers[m]->match(templ.get(), search.get(), r, methods[m].refine);
            double lx = r.x, ly = r.y;
            search->globalToLocal(lx, ly);
            // Results are full-resolution coordinates, so dividing by s gives working pixels: 2
            // pixels off at s = 4 is 0.5. A failed match still gets a row, with its failed column
            // at 1, and its errors should not be averaged.
            row(out.results, "%s,%ld,%s,%d,%.5f,%.5f,%.4f\n", group.c_str(), id, methods[m].label,
                r.coefficient == 0, (r.x - (p.trueX + away)) / s, (r.y - (p.trueY - away)) / s,
                r.coefficient);
        }
        // The peers refine the template matcher's whole-pixel peak: they see
        // the template and the search sub-window of its size there.
        MATCH_POINT peak{};
        whole->match(templ.get(), search.get(), peak, false);
        double px = peak.x, py = peak.y;
        search->globalToLocal(px, py);
        // The peak is the template's centre, so half a side leads to its corner: with side 21, a
        // peak at 22.5 gives left = 12.
        const int left = int(std::lround(px - 0.5 * c.side));
        const int top = int(std::lround(py - 0.5 * c.side));
        // Unrelated pairs have no shift to recover, and the sub-window must lie wholly inside the
        // search window, or cv::Rect below would select pixels outside it.
        if (c.change == unrelated || peak.coefficient == 0 || left < 0 || top < 0 ||
            left + c.side > searchSide || top + c.side > searchSide)
            continue;
        const cv::Mat t = pixelsOf(*templ),
                      sub = pixelsOf(*search)(cv::Rect(left, top, c.side, c.side));
        cv::Mat tf, sf;
        t.convertTo(tf, CV_32F);
        sub.convertTo(sf, CV_32F);
        const cv::Point2d shift = cv::phaseCorrelate(tf, sf, hann);
        // The sub-window's centre plus the measured shift is the estimated place, already in
        // working pixels. With cx = 22.5, a shift of 0.3 and the truth at 22.75, the error is
        // 0.05.
        const double cx = left + 0.5 * c.side, cy = top + 0.5 * c.side;
        row(out.results, "%s,%ld,phase correlation + Hann (OpenCV),0,%.5f,%.5f,1\n", group.c_str(),
            id, cx + shift.x - tx, cy + shift.y - ty);
        // The true shift from the sub-window's centre, which a perfect peer would report.
        row(out.pairs, "%s,%ld,%.5f,%.5f\n", group.c_str(), id, tx - cx, ty - cy);
        for (int y = 0; y < c.side; ++y) {
            // Copied row by row because rows need not be adjacent in memory; the sub-window is a
            // view into the wider search image. A pair takes 2 * side * side bytes, 882 for side
            // 21, so a reader needs the side column to step through the file.
            out.bytes.append(t.ptr<char>(y), c.side);
        }
        for (int y = 0; y < c.side; ++y)
            out.bytes.append(sub.ptr<char>(y), c.side);
    }
    return true;
}

unsigned threadCount()
{
    // hardware_concurrency may return 0 when the count is unknown, which still gives one thread.
    return std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
}

}  // namespace

int measurePrecision(const std::string& dirAt4, const std::string& dirAt3,
                     const std::string& outDir)
{
    struct Job {
        Config config;
        const Pose* pose;
        std::vector<Point> points;
        unsigned seed;
        long firstId;
    };
    // Jobs keep pointers into this vector, so it must stay unchanged until the threads have
    // joined.
    const std::vector<Pose> poses = studyPoses();
    std::vector<Job> jobs;
    unsigned seed = 100;
    for (const Config& c : configs())
        for (const Pose& pose : poses) {
            // Unrelated and cross-band pairs need no shifted rasters beyond
            // the whole-pixel ones.
            if (c.change != same && pose.kind == shifted &&
                (pose.pose.shiftX != 0 || pose.pose.shiftY != 0))
                continue;
            // Numbers run on from the previous job, so an id does not depend on how points are
            // dealt to threads.
            const long firstId =
                jobs.empty() ? 0 : jobs.back().firstId + long(jobs.back().points.size());
            // pointsFor takes full-resolution pixels, so 6 working pixels become 24 at s = 4. Each
            // job has its own seed, hence its own points, even for the same pose.
            jobs.push_back({c, &pose, pointsFor(pose, seed, slack * c.downScale), seed, firstId});
            ++seed;
        }
    const unsigned threads = threadCount();
    std::vector<Output> outputs(threads);
    // Not vector<bool>, whose packed bits would make threads writing neighbouring flags race.
    std::vector<char> ok(threads, 1);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (const Job& job : jobs) {
                std::vector<Numbered> mine;
                for (size_t k = t; k < job.points.size(); k += threads)
                    mine.push_back({job.points[k], job.firstId + long(k)});
                const std::string& dir = job.config.downScale == 3 ? dirAt3 : dirAt4;
                // At most 8 threads against a step of 31 keeps the noise seeds distinct across
                // jobs and threads. The noise a point gets therefore depends on the thread count.
                if (!measurePose(dir, job.config, *job.pose, mine, job.seed * 31 + t, outputs[t]))
                    ok[t] = 0;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    // Checked before any file is opened, so a failed run leaves earlier results untouched.
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
        std::fprintf(stderr, "cannot open the rasters in %s and %s or cut windows\n",
                     dirAt4.c_str(), dirAt3.c_str());
        return 1;
    }
    const char* header = "s,side,noise,change,kind,fracX,fracY";
    std::FILE* results = std::fopen((outDir + "/results.csv").c_str(), "w");
    std::FILE* pairs = std::fopen((outDir + "/pairs.csv").c_str(), "w");
    // Binary mode keeps pixel bytes that look like line ends from being translated. outDir must
    // exist, since fopen creates no folder.
    std::FILE* bytes = std::fopen((outDir + "/pairs.bin").c_str(), "wb");
    if (!results || !pairs || !bytes)
        return 1;
    std::fprintf(results, "%s,id,method,failed,ex,ey,coefficient\n", header);
    std::fprintf(pairs, "%s,id,dx,dy\n", header);
    // Rows come thread by thread, not by id; both pair files follow the same order and so stay in
    // step.
    for (const Output& o : outputs) {
        std::fputs(o.results.c_str(), results);
        std::fputs(o.pairs.c_str(), pairs);
        std::fwrite(o.bytes.data(), 1, o.bytes.size(), bytes);
    }
    std::fclose(results);
    std::fclose(pairs);
    std::fclose(bytes);
    return 0;
}

}  // namespace fz::bench
