// Textured scenes made in memory and the template / search window pairs the
// matcher benchmarks cut from them, with the template's true place known.
#ifndef FZ_BENCH_MATCH_CASES_H
#define FZ_BENCH_MATCH_CASES_H

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"

namespace fz::bench {

constexpr int templateSize = 64;
constexpr int sceneSize = 2048;

using LocalPtr = std::unique_ptr<CFZLocalImage>;
using MatcherPtr = std::unique_ptr<CFZImageBlockMatch>;

/// What a scene looks like.
enum class Texture {
    /// Value noise: octaves from 64-pixel cells down to single pixels, the
    /// octave of cell c weighted by sqrt(c), so there is detail at every
    /// scale (every pyramid level has texture to match) and no two places
    /// look alike.
    valueNoise,
    /// The same octaves weighted by c: coarse shapes dominate.
    smoothNoise,
    /// Independent pixels, nothing coarser.
    whiteNoise,
    /// The read benchmarks' raster texture: 5 bits of pixel noise on a
    /// stepped diagonal ramp that wraps at 256.
    noiseOnRamp,
};

const char* textureName(Texture texture);

/// A square 8-bit scene, the same on every run for a given seed;
/// the noise scenes are stretched to a standard deviation of 40 grey levels.
class Scene {
public:
    Scene(int size, std::uint32_t seed, Texture texture);
    int size() const { return side; }
    std::uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(side) + size_t(x)]; }

private:
    void fillWithNoise(std::uint32_t seed, int coarsestCell, double slope);
    void fillWithRamp(std::uint32_t seed);

    int side;
    std::vector<std::uint8_t> pixels;
};

/// Scenes of one texture, seeds `firstSeed` on.
struct SceneSet {
    Texture texture;
    std::vector<Scene> scenes;
};

SceneSet makeScenes(Texture texture, int count, std::uint32_t firstSeed);

/// A search window of the scene and a 64 x 64 template cut from it at
/// (offsetX, offsetY). The search window's geometry places it in the scene
/// (centre, angle 0, scale 1), so matched positions come out in scene pixels
/// and the template's true centre is `trueX`, `trueY`.
struct MatchPair {
    LocalPtr search;
    LocalPtr templ;
    int offsetX = 0, offsetY = 0;
    double trueX = 0, trueY = 0;
};

/// The search window of searchSize x searchSize pixels whose top-left pixel
/// is (left, top) in the scene, with the template at (offsetX, offsetY) in
/// it; null windows when memory runs out.
MatchPair cutPair(const Scene& scene, int searchSize, int left, int top, int offsetX,
                  int offsetY);

/// A pair at a random place of a random one of `scenes`, the template at a
/// random offset; the raw mt19937 output keeps it the same everywhere.
MatchPair randomPair(const std::vector<Scene>& scenes, int searchSize, std::mt19937& random);

/// A new matcher of the class named, or null.
MatcherPtr makeMatcher(const char* className);

extern const char* const templateMatcher;
extern const char* const pyramidMatcher;
extern const char* const subPixelMatcher;
extern const char* const lsmMatcher;
extern const char* const orientationMatcher;

}  // namespace fz::bench

#endif
