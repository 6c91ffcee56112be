#include "WaveTexture.h"

#include <cmath>
#include <random>

namespace fz::testing {

/// By default a few waves per octave of wavelength from 4 pixels up:
/// nothing finer than 4 pixels, so that averaged overviews and the
/// matcher's pyramids do not alias, and detail at every scale the pyramid
/// looks at.
WaveTexture::WaveTexture(const Spectrum& spectrum)
{
    std::mt19937 random(spectrum.seed);
    auto unit = [&random] { return random() / 4294967296.0; };
    const double twoPi = 2 * std::acos(-1.0);
    for (int octave = 0; octave < spectrum.octaves; ++octave) {
        for (int i = 0; i < spectrum.wavesPerOctave; ++i) {
            const double wavelength = spectrum.shortest * std::exp2(octave + unit());
            const double direction = twoPi * unit();
            const double k = twoPi / wavelength;
            // Coarser waves a little stronger, as in natural scenes, but not
            // so much that the fine ones that pin a match vanish.
            waves.push_back({k * std::cos(direction), k * std::sin(direction), twoPi * unit(),
                             std::pow(wavelength, 0.3)});
        }
    }
    double power = 0;
    for (const Wave& w : waves)
        power += w.amplitude * w.amplitude / 2;
    for (Wave& w : waves)
        w.amplitude /= std::sqrt(power);
}

WaveTexture WaveTexture::seenThrough(const std::array<double, 6>& m) const
{
    WaveTexture warped = *this;
    for (Wave& w : warped.waves) {
        // k . (A p + t) + phase = (A^T k) . p + (k . t + phase)
        const Wave o = w;
        w.kx = m[0] * o.kx + m[3] * o.ky;
        w.ky = m[1] * o.kx + m[4] * o.ky;
        w.phase = o.phase + o.kx * m[2] + o.ky * m[5];
    }
    return warped;
}

double WaveTexture::at(double x, double y) const
{
    double sum = 0;
    for (const Wave& w : waves)
        sum += w.amplitude * std::cos(w.kx * x + w.ky * y + w.phase);
    return sum;
}

/// Each wave is the real part of a column factor times a row factor, so the
/// inner loop is a multiply-add per wave instead of a cosine.
std::vector<float> WaveTexture::render(int size) const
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

}  // namespace fz::testing
