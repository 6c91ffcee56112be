// Sub-pixel position of a peak on a correlation surface, by fitting
// parabolas through its 3 x 3 neighbourhood.
#ifndef CFZ_PARABOLA_PEAK_H
#define CFZ_PARABOLA_PEAK_H

#include <cstdint>

#include <opencv2/core/types_c.h>

#include "FZExport.h"

/// A point that CFZParabolaPeak::run refines in place. `reserved` belongs to
/// the caller; the library never reads or writes it.
struct DPOINT2D {
    std::int64_t reserved;
    double x;
    double y;
};

/// Refines the integer position of a maximum on a correlation surface (one
/// channel of 32-bit floats) to sub-pixel precision: one parabola through the
/// three column means of the peak's 3 x 3 neighbourhood, one through the three
/// row means, and the point moves to both vertices.
///
/// A peak is rejected when it lies on the surface's border, when its
/// neighbourhood is flat or a straight ramp in either direction, or when a
/// vertex lies more than 0.6 pixel from the centre pixel (0.6 itself is
/// accepted). The sign of the curvature is not tested, so a valley's vertex
/// is accepted like a peak's.
///
/// Holds no state; any number of calls may run at once on distinct points.
class FZ_API CFZParabolaPeak {
public:
    CFZParabolaPeak();
    CFZParabolaPeak(const CFZParabolaPeak& other) = default;
    /// Returns the object itself; there is nothing to copy.
    CFZParabolaPeak& operator=(const CFZParabolaPeak& other);
    ~CFZParabolaPeak();

    /// Refines `point` (x = column, y = row, in surface pixels) on `surface`.
    /// The neighbourhood is that of pixel (trunc x, trunc y); its offsets are
    /// added to the coordinates as passed in. Accepted positions run from 1
    /// to width - 2 and from 1 to height - 2, bounds included.
    ///
    /// Returns true when the point was moved. Returns false, with the point
    /// unchanged, for a rejected peak, a position outside that range or not a
    /// number, and a surface that is null, has no pixel data or is not a
    /// one-channel 32-bit float image.
    bool run(IplImage* surface, DPOINT2D& point);

    /// Offset of the vertex from the centre pixel for the nine neighbourhood
    /// values `values[0..8]`, row by row from the top-left: `dx` towards higher
    /// columns, `dy` towards higher rows. Returns true and writes both, or
    /// false and writes neither (a rejected neighbourhood, a vertex that is
    /// not a number, or a null `values`).
    bool calOffset(double* values, double& dx, double& dy);
};

#endif
