// Per-window cost of the file-backed image's reads next to the bare GDAL
// RasterIO call that fetches the same pixels, on rasters written at start-up,
// and of the in-memory image's reads and the local image's correlation next
// to the plain OpenCV calls and loops that do the same work (bench_memory.cpp).
//
//   fz_bench_reads [--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true]
//                  [other Google Benchmark flags]
//
// Four 8192 x 8192 GeoTIFFs (256 x 256 tiles, textured) are written to a fresh
// folder under $FZ_BENCH_DIR (else $TMPDIR, else /tmp): 8-bit one band with
// and without internal overviews, 8-bit three bands, 16-bit one band. The
// folder is removed as soon as every handle is open; the open handles keep
// the data readable, and an interrupted run leaves nothing behind.
//
// Every iteration reads one 64 x 64 window, cycling through the same 20,000
// random windows (2,000 for the averaged reads at s = 16 without overviews).
// The raw side of a whole-pixel pair is the RasterIO call our read makes: at
// the working corner trunc(left / s + 0.5) s, averaging at s != 1. Before
// timing, both sides read every window once, and the GDAL block cache holds
// every block touched, so both are timed warm. After the usual output a table
// gives ours / baseline for each pair.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <opencv2/core/core_c.h>

#include "bench_memory.h"
#include "bench_rasters.h"
#include "bench_registry.h"
#include "CFZImage.h"
#include "CFZLocalImage.h"
#include "ratio_reporter.h"
#include "seconds_since.h"

namespace fz::bench {
namespace {

// Holds every block the benchmarks touch with room to spare: three library
// images and three bare datasets of the plain raster (6 x 64 MiB), two
// handles of the 3-band raster (2 x 192 MiB) and of the 16-bit one
// (2 x 128 MiB), plus the overview levels read at s = 4 and 16: about
// 1040 MiB.
constexpr GIntBig cacheBytes = GIntBig(1280) << 20;

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

/// One library image opened at one factor with the local image it reads into.
struct Ours {
    std::unique_ptr<CFZImage> image;
    std::unique_ptr<CFZLocalImage> local;
};

bool openOurs(const std::string& path, double s, Ours& ours)
{
    ours.image.reset(CFZImage::createObject("CFZImage_GDAL"));
    if (!ours.image || !ours.image->open(path.c_str(), s)) {
        std::fprintf(stderr, "the library cannot open %s\n", path.c_str());
        return false;
    }
    ours.local.reset(CFZLocalImage::createObject(const_cast<char*>("CFZLocalImageImpl")));
    ours.local->setSize(ours.image->getWidth(), ours.image->getHeight(), windowSide, windowSide);
    return true;
}

DatasetPtr openRaw(const std::string& path)
{
    DatasetPtr dataset(GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly)));
    if (!dataset)
        std::fprintf(stderr, "GDAL cannot open %s\n", path.c_str());
    return dataset;
}

// The bare reads' destinations, reused like our local image is.
alignas(64) unsigned char rawBytes[3][windowSide * windowSide];
alignas(64) std::uint16_t rawWords[windowSide * windowSide];

/// The bare read of the pixels a whole-pixel read gives at factor s: the
/// full-resolution box from the corner, reduced to 64 x 64 with
/// `resampling` (the library averages at every s != 1).
bool rawByteRead(GDALRasterBand* band, const Window& w, int s, unsigned char* buffer,
                 GDALRIOResampleAlg resampling = GRIORA_Average)
{
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    if (s != 1)
        extra.eResampleAlg = resampling;
    return band->RasterIO(GF_Read, w.left, w.top, windowSide * s, windowSide * s, buffer,
                          windowSide, windowSide, GDT_Byte, 0, 0, &extra) == CE_None;
}

bool rawWordRead(GDALRasterBand* band, const Window& w)
{
    return band->RasterIO(GF_Read, w.left, w.top, windowSide, windowSide, rawWords, windowSide,
                          windowSide, GDT_UInt16, 0, 0, nullptr) == CE_None;
}

/// The 16-bit window's stretch as the library defines it (minimum to 0,
/// maximum to 255, a flat window to 0) with the OpenCV calls it is defined
/// by, from rawWords into rawBytes[0].
void stretchRawWords()
{
    CvMat words = cvMat(windowSide, windowSide, CV_16UC1, rawWords);
    CvMat bytes = cvMat(windowSide, windowSide, CV_8UC1, rawBytes[0]);
    double low = 0, high = 0;
    cvMinMaxLoc(&words, &low, &high);
    if (high > low) {
        const double scale = 255.0 / (high - low);
        cvConvertScaleAbs(&words, &bytes, scale, -low * scale);
    } else {
        cvSetZero(&bytes);
    }
}

/// Our whole-pixel reads must give exactly the pixels that the bare reads
/// lead to, or the ratios would compare different work.
bool sameAsRaw(Ours& ours, GDALDataset* raw, const std::vector<Window>& windows, int s)
{
    const int bands = raw->GetRasterCount();
    const bool words = raw->GetRasterBand(1)->GetRasterDataType() == GDT_UInt16;
    for (size_t i = 0; i < 200; ++i) {
        const Window& w = windows[i];
        ours.image->readLocalImage(ours.local.get(), w.left, w.top);
        const IplImage* got = ours.local->getImage();
        if (words) {
            if (!rawWordRead(raw->GetRasterBand(1), w))
                return false;
            stretchRawWords();
        } else {
            for (int b = 0; b < bands; ++b)
                if (!rawByteRead(raw->GetRasterBand(b + 1), w, s, rawBytes[b]))
                    return false;
        }
        for (int k = 0; k < windowSide * windowSide; ++k) {
            const int value = static_cast<unsigned char>(
                got->imageData[(k / windowSide) * got->widthStep + k % windowSide]);
            const int expected =
                bands == 3 ? (rawBytes[0][k] + rawBytes[1][k] + rawBytes[2][k]) / 3
                           : rawBytes[0][k];
            if (value != expected) {
                std::fprintf(stderr,
                             "our read differs from GDAL's at window (%d, %d), s = %d, "
                             "pixel %d: %d, expected %d\n",
                             w.left, w.top, s, k, value, expected);
                return false;
            }
        }
    }
    return true;
}

}  // namespace
}  // namespace fz::bench

using namespace fz::bench;

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    GDALAllRegister();
    GDALSetCacheMax64(cacheBytes);

    fz::testing::TempFolder folder = fz::bench::scratchFolder();
    if (folder.path().empty())
        return 1;
    const std::string plain = folder.path() + "/plain.tif";
    const std::string withOverviews = folder.path() + "/overviews.tif";
    const std::string colour = folder.path() + "/rgb.tif";
    const std::string words = folder.path() + "/uint16.tif";

    const auto start = std::chrono::steady_clock::now();
    if (!fz::bench::writeTexturedRaster(plain, rasterSize, 1, GDT_Byte, false) ||
        !fz::bench::writeTexturedRaster(withOverviews, rasterSize, 1, GDT_Byte, true) ||
        !fz::bench::writeTexturedRaster(colour, rasterSize, 3, GDT_Byte, false) ||
        !fz::bench::writeTexturedRaster(words, rasterSize, 1, GDT_UInt16, false))
        return 1;
    std::fprintf(stderr, "wrote four %d x %d rasters to %s in %.1f s\n", rasterSize,
                 rasterSize, folder.path().c_str(), fz::bench::secondsSince(start));

    const std::vector<Window> windows1 = makeWindows(1), windows4 = makeWindows(4),
                              windows16 = makeWindows(16);
    // An averaged read at s = 16 without overviews reduces a megapixel; a
    // tenth of the windows still reach every block and keep the warm-up short.
    const std::vector<Window> windows16Slow(windows16.begin(),
                                            windows16.begin() + windows16.size() / 10);

    Ours plain1, plain4, plain16, overviews4, overviews16, colour1, words1;
    if (!openOurs(plain, 1, plain1) || !openOurs(plain, 4, plain4) ||
        !openOurs(plain, 16, plain16) || !openOurs(withOverviews, 4, overviews4) ||
        !openOurs(withOverviews, 16, overviews16) || !openOurs(colour, 1, colour1) ||
        !openOurs(words, 1, words1))
        return 1;
    // One raw dataset per library image, so that each pair's two sides hold
    // their own copy of the blocks they read.
    const DatasetPtr rawPlain = openRaw(plain), rawPlain4 = openRaw(plain),
                     rawPlain16 = openRaw(plain), rawOverviews4 = openRaw(withOverviews),
                     rawOverviews16 = openRaw(withOverviews), rawColour = openRaw(colour),
                     rawWordsSet = openRaw(words);
    if (!rawPlain || !rawPlain4 || !rawPlain16 || !rawOverviews4 || !rawOverviews16 ||
        !rawColour || !rawWordsSet)
        return 1;
    // Reads the plain raster whole, so it comes before the folder goes.
    fz::bench::MemoryBenchmarks memory;
    if (!memory.setUp(plain, windows1))
        return 1;
    folder.remove();

    if (!sameAsRaw(plain1, rawPlain.get(), windows1, 1) ||
        !sameAsRaw(plain4, rawPlain4.get(), windows4, 4) ||
        !sameAsRaw(plain16, rawPlain16.get(), windows16Slow, 16) ||
        !sameAsRaw(overviews4, rawOverviews4.get(), windows4, 4) ||
        !sameAsRaw(overviews16, rawOverviews16.get(), windows16, 16) ||
        !sameAsRaw(colour1, rawColour.get(), windows1, 1) ||
        !sameAsRaw(words1, rawWordsSet.get(), windows1, 1))
        return 1;

    GDALRasterBand* plainBand = rawPlain->GetRasterBand(1);
    GDALRasterBand* plainBand4 = rawPlain4->GetRasterBand(1);
    GDALRasterBand* plainBand16 = rawPlain16->GetRasterBand(1);
    GDALRasterBand* overviewBand4 = rawOverviews4->GetRasterBand(1);
    GDALRasterBand* overviewBand16 = rawOverviews16->GetRasterBand(1);
    GDALRasterBand* colourBands[3] = {rawColour->GetRasterBand(1), rawColour->GetRasterBand(2),
                                      rawColour->GetRasterBand(3)};
    GDALRasterBand* wordBand = rawWordsSet->GetRasterBand(1);

    auto wholeRead = [](Ours& o) {
        return [image = o.image.get(), local = o.local.get()](const Window& w) {
            image->readLocalImage(local, w.left, w.top);
            return true;
        };
    };
    auto rawRead = [](GDALRasterBand* band, int s,
                      GDALRIOResampleAlg resampling = GRIORA_Average) {
        return [band, s, resampling](const Window& w) {
            return rawByteRead(band, w, s, rawBytes[0], resampling);
        };
    };

    // Every whole-pixel read of an 8-bit band is the bare RasterIO call plus
    // a fixed cost of ours, held to 5%.
    constexpr double wholeTarget = 1.05;
    fz::bench::Registry r;
    r.add("whole/s1", "whole-pixel readLocalImage, s=1", wholeTarget, windows1,
          wholeRead(plain1), rawRead(plainBand, 1));
    r.add("whole/s4", "whole-pixel readLocalImage, s=4, no overviews", wholeTarget, windows4,
          wholeRead(plain4), rawRead(plainBand4, 4));
    r.add("whole/s16", "whole-pixel readLocalImage, s=16, no overviews", wholeTarget,
          windows16Slow, wholeRead(plain16), rawRead(plainBand16, 16));
    r.add("whole/s4_overviews", "whole-pixel readLocalImage, s=4, overviews", wholeTarget,
          windows4, wholeRead(overviews4), rawRead(overviewBand4, 4));
    r.add("whole/s16_overviews", "whole-pixel readLocalImage, s=16, overviews", wholeTarget,
          windows16, wholeRead(overviews16), rawRead(overviewBand16, 16));
    // What the averaging costs a user against GDAL's default decimation
    // (nearest), for the same windows read without overviews.
    const fz::bench::Sides resamplings{"average", "nearest"};
    r.add("resampling/s4", "RasterIO average / nearest, s=4, no overviews", 0, windows4,
          rawRead(plainBand4, 4), rawRead(plainBand4, 4, GRIORA_NearestNeighbour), resamplings);
    r.add("resampling/s16", "RasterIO average / nearest, s=16, no overviews", 0, windows16Slow,
          rawRead(plainBand16, 16), rawRead(plainBand16, 16, GRIORA_NearestNeighbour),
          resamplings);
    r.add("get/s1", "getLocalImage (new per window), s=1", 2.0, windows1,
          [image = plain1.image.get()](const Window& w) {
              delete image->getLocalImage(w.left, w.top, windowSide, windowSide);
              return true;
          },
          rawRead(plainBand, 1));
    r.add("whole/rgb_s1", "whole-pixel readLocalImage, 3-band, s=1", 0, windows1,
          wholeRead(colour1), [colourBands](const Window& w) {
              return rawByteRead(colourBands[0], w, 1, rawBytes[0]) &&
                     rawByteRead(colourBands[1], w, 1, rawBytes[1]) &&
                     rawByteRead(colourBands[2], w, 1, rawBytes[2]);
          });
    r.add("whole/uint16_s1", "whole-pixel readLocalImage, UInt16, s=1", 0, windows1,
          wholeRead(words1), [wordBand](const Window& w) { return rawWordRead(wordBand, w); });
    // The library stretches every 16-bit window, which the bare read does
    // not: this pair separates the library's own cost from the stretch's.
    r.add("whole/uint16_s1_stretch", "UInt16, s=1, vs raw read + OpenCV stretch", 0, windows1,
          wholeRead(words1), [wordBand](const Window& w) {
              if (!rawWordRead(wordBand, w))
                  return false;
              stretchRawWords();
              return true;
          });
    r.add("subpixel/s1", "sub-pixel readLocalImage, s=1", 0, windows1,
          [image = plain1.image.get(), local = plain1.local.get()](const Window& w) {
              image->readLocalImage(local, w.left + w.fx, w.top + w.fy);
              return true;
          },
          rawRead(plainBand, 1));
    r.add("rotated/s1", "readRotatedLocalImage 0.3 rad, s=1", 0, windows1,
          [image = plain1.image.get(), local = plain1.local.get()](const Window& w) {
              image->readRotatedLocalImage(local, w.left + windowSide / 2 + w.fx,
                                           w.top + windowSide / 2 + w.fy, angle);
              return true;
          },
          rawRead(plainBand, 1));

    memory.addTo(r);

    const auto warmStart = std::chrono::steady_clock::now();
    if (!r.warmUp()) {
        std::fprintf(stderr, "GDAL read failed during warm-up\n");
        return 1;
    }
    std::fprintf(stderr, "warm-up pass in %.1f s; GDAL block cache %lld of %lld MiB in use\n",
                 fz::bench::secondsSince(warmStart),
                 static_cast<long long>(GDALGetCacheUsed64() >> 20),
                 static_cast<long long>(GDALGetCacheMax64() >> 20));

    fz::bench::RatioReporter reporter(r.takePairs(),
                                    isatty(fileno(stdout))
                                        ? benchmark::ConsoleReporter::OO_ColorTabular
                                        : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (GDALGetCacheUsed64() >= GDALGetCacheMax64())
        std::fprintf(stderr, "the GDAL block cache filled up: blocks may have been evicted "
                             "while timing\n");
    return 0;
}
