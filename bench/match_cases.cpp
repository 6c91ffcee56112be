/*
 * Builds repeatable textured scenes and cuts search windows and templates out of them as local
 * images. A scene is filled once in its constructor, either by summing octaves of hashed lattice
 * noise and stretching the result to a fixed contrast, or by adding hashed noise to a ramp. Pairs
 * are then copied from the finished pixels, so the template occurs exactly in its search window
 * and its true centre follows from the offsets. Everything random comes from a seed or from the
 * generator the caller passes in.
 */
#include "match_cases.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fz::bench {

const char* const templateMatcher = "CFZImageBlockMatch_template";
const char* const pyramidMatcher = "CFZImageBlockMatch_pyramid";
const char* const subPixelMatcher = "CFZImageBlockMatch_subPixel";
const char* const lsmMatcher = "CFZImageBlockMatch_lsm";
const char* const orientationMatcher = "CFZImageBlockMatch_orientation";

namespace {

// A power of two, so that halving visits 64, 32, 16, 8, 4, 2 and 1.
constexpr int coarsestNoiseCell = 64;
/// Grey levels of one standard deviation; a few values clip at 0 and 255.
constexpr double contrast = 40;

// Mixes a lattice place and a seed in wrapping 32-bit arithmetic, so no table has to be kept. The
// shifts carry high bits down, which matters because callers use just the low 16 or 5 bits.
std::uint32_t hash(std::uint32_t i, std::uint32_t j, std::uint32_t cell, std::uint32_t seed)
{
    std::uint32_t h = i * 0x8DA6B343u ^ j * 0xD8163841u ^ cell * 0xCB1AB31Fu ^ seed * 0x9E3779B9u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

/// Lattice value in [-0.5, 0.5] from a hash of its place.
double lattice(std::uint32_t i, std::uint32_t j, std::uint32_t cell, std::uint32_t seed)
{
    return (hash(i, j, cell, seed) & 0xFFFFu) / 65535.0 - 0.5;
}

double smooth(double t) { return t * t * (3 - 2 * t); }

/// Adds one octave of cell x cell value noise, weighted, to `sum`.
void addOctave(std::vector<double>& sum, int side, int cell, std::uint32_t seed, double slope)
{
    // Interpolation reads node i + 1, and a side that is no multiple of the cell has a partial
    // last cell: side 100 with cell 64 needs nodes 0 to 2, which is 100 / 64 + 2 = 3 of them.
    const int nodes = side / cell + 2;
    std::vector<double> grid(size_t(nodes) * size_t(nodes));
    for (int j = 0; j < nodes; ++j)
        for (int i = 0; i < nodes; ++i)
            grid[size_t(j) * size_t(nodes) + size_t(i)] =
                lattice(std::uint32_t(i), std::uint32_t(j), std::uint32_t(cell), seed);
    // For cell 64, slope 0.5 gives weight 8, slope 1 gives 64 and slope 0 gives 1.
    const double weight = std::pow(double(cell), slope);
    for (int y = 0; y < side; ++y) {
        const int j = y / cell;
        const double ty = smooth((y % cell) / double(cell));
        const double* upper = &grid[size_t(j) * size_t(nodes)];
        const double* lower = upper + nodes;
        double* out = &sum[size_t(y) * size_t(side)];
        for (int x = 0; x < side; ++x) {
            const int i = x / cell;
            // With cell 1 the remainder is 0, so each pixel takes its own lattice value unblended.
            const double tx = smooth((x % cell) / double(cell));
            const double top = upper[i] + (upper[i + 1] - upper[i]) * tx;
            const double bottom = lower[i] + (lower[i + 1] - lower[i]) * tx;
            out[x] += weight * (top + (bottom - top) * ty);
        }
    }
}

void setPixel(IplImage* image, int x, int y, std::uint8_t value)
{
    // Rows are widthStep bytes apart, which can exceed the width because of padding.
    reinterpret_cast<std::uint8_t*>(image->imageData + y * image->widthStep)[x] = value;
}

/// A window of w x h pixels filled from the scene from (left, top), its
/// geometry centred on that block of the scene.
LocalPtr cutWindow(const Scene& scene, int left, int top, int w, int h)
{
    static char localClass[] = "CFZLocalImageImpl";
    LocalPtr window(CFZLocalImage::createObject(localClass));
    if (!window)
        return nullptr;
    window->setSize(scene.size(), scene.size(), w, h);
    IplImage* image = window->getImage();
    if (image == nullptr)
        return nullptr;
    // Scene::at does not check its range, so the caller must keep the whole block inside the
    // scene.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            setPixel(image, x, y, scene.at(left + x, top + y));
    window->setGeometry(left + w * 0.5, top + h * 0.5, 0, 1);
    return window;
}

}  // namespace

const char* textureName(Texture texture)
{
    switch (texture) {
    case Texture::valueNoise: return "value noise";
    case Texture::smoothNoise: return "smooth noise";
    case Texture::whiteNoise: return "white noise";
    case Texture::noiseOnRamp: return "noise on ramp";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

Scene::Scene(int size, std::uint32_t seed, Texture texture)
    : side(size), pixels(size_t(size) * size_t(size))
{
    switch (texture) {
    case Texture::valueNoise: fillWithNoise(seed, coarsestNoiseCell, 0.5); break;
    case Texture::smoothNoise: fillWithNoise(seed, coarsestNoiseCell, 1.0); break;
    case Texture::whiteNoise: fillWithNoise(seed, 1, 0); break;
    case Texture::noiseOnRamp: fillWithRamp(seed); break;
    }
}

void Scene::fillWithNoise(std::uint32_t seed, int coarsestCell, double slope)
{
    // Octaves are summed as doubles because the mean and spread needed for the stretch are known
    // only once all of them are in.
    std::vector<double> sum(pixels.size(), 0.0);
    for (int cell = coarsestCell; cell >= 1; cell /= 2)
        addOctave(sum, side, cell, seed, slope);
    double mean = 0, squares = 0;
    for (double v : sum)
        mean += v;
    mean /= double(sum.size());
    for (double v : sum)
        squares += (v - mean) * (v - mean);
    // The mean lands on grey 128 and one standard deviation above it on 168; four above would be
    // 288 and is clipped to 255.
    const double scale = contrast / std::sqrt(squares / double(sum.size()));
    for (size_t k = 0; k < sum.size(); ++k)
        pixels[k] = std::uint8_t(std::clamp(std::lround(128 + (sum[k] - mean) * scale), 0L, 255L));
}

void Scene::fillWithRamp(std::uint32_t seed)
{
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // At x = 160, y = 80 the ramp is 10 + 10 = 20 and the noise adds 0 to 31. The seed
            // changes the noise alone, so scenes of this texture share the same ramp.
            const std::uint32_t ramp = std::uint32_t(x / 16 + y / 8);
            const std::uint32_t noise = hash(std::uint32_t(x), std::uint32_t(y), 1, seed) & 31u;
            pixels[size_t(y) * size_t(side) + size_t(x)] = std::uint8_t((ramp + noise) & 0xFFu);
        }
}

SceneSet makeScenes(Texture texture, int count, std::uint32_t firstSeed)
{
    SceneSet set{texture, {}};
    for (int k = 0; k < count; ++k)
        set.scenes.emplace_back(sceneSize, firstSeed + std::uint32_t(k), texture);
    return set;
}

MatchPair cutPair(const Scene& scene, int searchSize, int left, int top, int offsetX,
                  int offsetY)
{
    MatchPair pair;
    pair.search = cutWindow(scene, left, top, searchSize, searchSize);
    pair.templ =
        cutWindow(scene, left + offsetX, top + offsetY, templateSize, templateSize);
    pair.offsetX = offsetX;
    pair.offsetY = offsetY;
    // With left 100 and offsetX 30 the template starts at scene column 130 and its centre is 162.
    pair.trueX = left + offsetX + templateSize * 0.5;
    pair.trueY = top + offsetY + templateSize * 0.5;
    return pair;
}

MatchPair randomPair(const std::vector<Scene>& scenes, int searchSize, std::mt19937& random)
{
    const Scene& scene = scenes[random() % scenes.size()];
    // Both ends count: a 256-pixel window in a 2048-pixel scene has 1793 places, 0 to 1792. The
    // search size must lie between the template's and the scene's, and `scenes` must not be empty.
    const unsigned places = unsigned(scene.size() - searchSize + 1);
    const unsigned offsets = unsigned(searchSize - templateSize + 1);
    // The draws are made in separate declarators, which fixes their order; as arguments of one
    // call their order would be up to the compiler and the pairs could differ.
    const int left = int(random() % places), top = int(random() % places);
    const int offsetX = int(random() % offsets), offsetY = int(random() % offsets);
    return cutPair(scene, searchSize, left, top, offsetX, offsetY);
}

MatcherPtr makeMatcher(const char* className)
{
    // The zeroed buffer and the limit of 63 characters keep the name terminated; a longer one is
    // cut short.
    char name[64] = {};
    std::strncpy(name, className, sizeof name - 1);
    return MatcherPtr(CFZImageBlockMatch::createObject(name));
}

}  // namespace fz::bench
