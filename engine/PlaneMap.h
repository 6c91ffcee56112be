// A projective map of the plane, the engine's one representation of every
// mapping between windows and rasters.
#ifndef FZ_ENGINE_PLANE_MAP_H
#define FZ_ENGINE_PLANE_MAP_H

#include <array>

namespace fz {

struct Mapping;

/// (x', y', w') = H (x, y, 1), the point (x' / w', y' / w'). Row-major.
class PlaneMap {
public:
    PlaneMap() = default;
    explicit PlaneMap(const std::array<double, 9>& h) : h(h) {}

    /// Scales by `scale` and moves by (dx, dy): p' = scale p + d.
    static PlaneMap scaleAndShift(double scale, double dx, double dy);

    /// False when the map sends the point to infinity or to a value that is
    /// not finite.
    bool apply(double x, double y, double& outX, double& outY) const;
    /// The box [x0, x1] x [y0, y1] that the map sends the box's four corners
    /// to; false when a corner goes to infinity.
    bool boxOf(double left, double top, double right, double bottom, double box[4]) const;
    /// This map after `first`: p -> this(first(p)).
    PlaneMap after(const PlaneMap& first) const;
    /// False, leaving `out` alone, when the map is not invertible.
    bool invert(PlaneMap& out) const;
    bool isAffine() const { return h[6] == 0 && h[7] == 0 && h[8] == 1; }
    bool isFinite() const;
    const std::array<double, 9>& matrix() const { return h; }

private:
    std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

/// The map as the public API gives it: kind affine when its last row is
/// (0, 0, 1), projective otherwise.
Mapping publicMapping(const PlaneMap& map);

}  // namespace fz

#endif
