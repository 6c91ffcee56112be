#include "SamplePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>

namespace tiepoints {

namespace {

/// One plane wave amplitude * cos(kx x + ky y + phase) of the texture.
struct Wave {
    double kx, ky, phase, amplitude;
};

/// A sum of plane waves, a few per octave of wavelength from 4 pixels up, in
/// random directions. It is band-limited (nothing finer than 4 pixels, so
/// the averaged overviews and the matcher's pyramids do not alias) and has
/// detail at every scale the pyramid looks at. Under an affine map a plane
/// wave stays a plane wave, so the moved raster is the same function sampled
/// exactly, not pixels resampled.
class WaveTexture {
public:
    WaveTexture()
    {
        std::mt19937 random(20240611u);
        auto unit = [&random] { return random() / 4294967296.0; };
        const double twoPi = 2 * std::acos(-1.0);
        for (int octave = 0; octave < kOctaves; ++octave) {
            for (int i = 0; i < kWavesPerOctave; ++i) {
                const double wavelength = kShortestWavelength * std::exp2(octave + unit());
                const double direction = twoPi * unit();
                const double k = twoPi / wavelength;
                // Coarser waves a little stronger, as in natural scenes, but
                // not so much that the fine ones that pin a match vanish.
                waves.push_back({k * std::cos(direction), k * std::sin(direction),
                                 twoPi * unit(), std::pow(wavelength, 0.3)});
            }
        }
        double power = 0;
        for (const Wave& w : waves)
            power += w.amplitude * w.amplitude / 2;
        for (Wave& w : waves)
            w.amplitude /= std::sqrt(power);
    }

    /// The texture seen through `map`: value at p is this texture's at map(p).
    WaveTexture seenThrough(const AffineMap& map) const
    {
        WaveTexture warped = *this;
        for (Wave& w : warped.waves) {
            // k . (A p + t) + phase = (A^T k) . p + (k . t + phase)
            const Wave o = w;
            w.kx = map.a11 * o.kx + map.a21 * o.ky;
            w.ky = map.a12 * o.kx + map.a22 * o.ky;
            w.phase = o.phase + o.kx * map.tx + o.ky * map.ty;
        }
        return warped;
    }

    /// Values of zero mean and unit standard deviation at the pixel centres
    /// (x + 0.5, y + 0.5) of a size x size raster, row by row. Each wave is
    /// the real part of a column factor times a row factor, so the inner loop
    /// is a multiply-add per wave instead of a cosine.
    std::vector<float> render(int size) const
    {
        const std::size_t n = std::size_t(size);
        std::vector<float> columnsRe(waves.size() * n), columnsIm(waves.size() * n);
        for (std::size_t w = 0; w < waves.size(); ++w) {
            for (std::size_t x = 0; x < n; ++x) {
                const double angle = waves[w].kx * (double(x) + 0.5);
                columnsRe[w * n + x] = float(waves[w].amplitude * std::cos(angle));
                columnsIm[w * n + x] = float(waves[w].amplitude * std::sin(angle));
            }
        }
        std::vector<float> values(n * n, 0.0f);
        for (std::size_t y = 0; y < n; ++y) {
            float* row = &values[y * n];
            for (std::size_t w = 0; w < waves.size(); ++w) {
                const double angle = waves[w].ky * (double(y) + 0.5) + waves[w].phase;
                const float re = float(std::cos(angle)), im = float(std::sin(angle));
                const float* cRe = &columnsRe[w * n];
                const float* cIm = &columnsIm[w * n];
                for (std::size_t x = 0; x < n; ++x)
                    row[x] += cRe[x] * re - cIm[x] * im;
            }
        }
        return values;
    }

private:
    static constexpr int kOctaves = 8;
    static constexpr int kWavesPerOctave = 8;
    static constexpr double kShortestWavelength = 4.0;

    std::vector<Wave> waves;
};

/// Grey values around `middle` with `spread` per unit of texture, held to
/// the sample type's range.
template <class Sample>
std::vector<Sample> quantize(const std::vector<float>& values, double middle, double spread)
{
    constexpr double top = double(std::numeric_limits<Sample>::max());
    std::vector<Sample> samples(values.size());
    std::transform(values.begin(), values.end(), samples.begin(), [=](float v) {
        return Sample(std::lround(std::clamp(middle + spread * v, 0.0, top)));
    });
    return samples;
}

bool writeTiff(const std::string& path, int size, GDALDataType type, void* pixels)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr)
        return false;
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    GDALDataset* dataset = driver->Create(path.c_str(), size, size, 1, type, options.List());
    if (dataset == nullptr)
        return false;
    int levels[] = {2, 4, 8, 16};
    bool written = dataset->RasterIO(GF_Write, 0, 0, size, size, pixels, size, size, type, 1,
                                     nullptr, 0, 0, 0, nullptr) == CE_None;
    written = written && dataset->BuildOverviews("AVERAGE", 4, levels, 0, nullptr, nullptr,
                                                 nullptr) == CE_None;
    // Closing writes the last tiles; it reports nothing, so a full disk shows
    // up when the image is opened.
    GDALClose(GDALDataset::ToHandle(dataset));
    return written;
}

}  // namespace

bool writeSamplePair(const std::string& folder, int size, SamplePair& pair)
{
    GDALAllRegister();
    pair.first = folder + "/first.tif";
    pair.second = folder + "/second.tif";
    pair.truth = Similarity{4.37, -2.81, 2.7, 1.013};
    pair.roughGuess = Similarity{4, -3, 2.5, 1.01};

    const WaveTexture texture;
    const double centre = size / 2.0;
    std::vector<std::uint8_t> first = quantize<std::uint8_t>(texture.render(size), 127.5, 40);
    // The second raster's pixel at p shows the first's texture at truth^-1(p).
    const AffineMap back = pair.truth.about(centre, centre).inverse();
    std::vector<std::uint16_t> second =
        quantize<std::uint16_t>(texture.seenThrough(back).render(size), 32767.5, 10000);

    if (!writeTiff(pair.first, size, GDT_Byte, first.data()) ||
        !writeTiff(pair.second, size, GDT_UInt16, second.data())) {
        std::fprintf(stderr, "cannot write the sample rasters into %s\n", folder.c_str());
        return false;
    }
    return true;
}

}  // namespace tiepoints
