// A band-limited texture made of plane waves, so that a raster of it moved,
// turned and scaled by a known affine map is that map exactly: no pixels are
// resampled to make it.
#ifndef FZ_TESTSUPPORT_WAVE_TEXTURE_H
#define FZ_TESTSUPPORT_WAVE_TEXTURE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace fz::testing {

class WaveTexture {
public:
    /// Which waves: `wavesPerOctave` in random directions in each of
    /// `octaves` octaves of wavelength from `shortest` pixels up.
    struct Spectrum {
        double shortest = 4.0;
        int octaves = 8;
        int wavesPerOctave = 8;
        unsigned seed = 20240611u;
    };

    /// The same texture for every caller of one spectrum (a fixed seed).
    WaveTexture() : WaveTexture(Spectrum{}) {}
    explicit WaveTexture(const Spectrum& spectrum);

    /// The texture seen through `map` = (a11, a12, tx, a21, a22, ty): its
    /// value at p is this texture's at (a11 x + a12 y + tx, a21 x + a22 y + ty).
    WaveTexture seenThrough(const std::array<double, 6>& map) const;

    /// Values of zero mean and unit standard deviation at the pixel centres
    /// (x + 0.5, y + 0.5) of a size x size raster, row by row.
    std::vector<float> render(int size) const;

    /// The value at the point (x, y), of the same scale as render's.
    double at(double x, double y) const;

private:
    /// One plane wave amplitude * cos(kx x + ky y + phase).
    struct Wave {
        double kx, ky, phase, amplitude;
    };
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

}  // namespace fz::testing

#endif
