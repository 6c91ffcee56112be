// An affine map of full-resolution continuous coordinates, the example's
// model of how one raster lies over another.
#ifndef FZ_EXAMPLE_AFFINE_MAP_H
#define FZ_EXAMPLE_AFFINE_MAP_H

namespace tiepoints {

/// p' = A p + t, with A = [a11 a12; a21 a22].
struct AffineMap {
    double a11 = 1, a12 = 0, a21 = 0, a22 = 1;
    double tx = 0, ty = 0;

    /// Turns by `angle` radians (the library's sense: x towards y) and scales
    /// by `scale` about (cx, cy), then moves by (dx, dy).
    static AffineMap about(double cx, double cy, double angle, double scale, double dx,
                           double dy);

    void apply(double x, double y, double& outX, double& outY) const;
    /// The map back; the identity when this one is singular.
    AffineMap inverse() const;
};

/// A turn, a scale and a move about a centre, as the command line gives them.
struct Similarity {
    double dx = 0, dy = 0;
    double angleDegrees = 0;
    double scale = 1;

    AffineMap about(double cx, double cy) const;
};

}  // namespace tiepoints

#endif
