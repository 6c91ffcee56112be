#include "CFZParabolaPeak.h"

#include <cstddef>
#include <cstring>

#include "platform/IplImageUtils.h"

namespace fz {
namespace {

/// Farthest a vertex may lie from the centre pixel, in pixels, inclusive.
const double maxOffset = 0.6;

/// Abscissa of the vertex of the parabola through (-1, before), (0, centre)
/// and (1, after); false when the three lie on a line or the vertex is more
/// than maxOffset away (or not a number).
bool vertexOffset(double before, double centre, double after, double& offset)
{
    const double curvature = (before + after - 2 * centre) * 0.5;
    if (curvature == 0)
        return false;
    const double vertex = ((before - centre) / curvature - 1) * 0.5;
    if (!(vertex >= -maxOffset && vertex <= maxOffset))
        return false;
    offset = vertex;
    return true;
}

/// A surface whose rows can be read as floats without running past them.
bool isFloatSurface(const IplImage* surface)
{
    return fz::isImageOf(surface, IPL_DEPTH_32F, 1) && surface->nSize == int(sizeof(IplImage)) &&
           std::ptrdiff_t(surface->width) * 4 <= surface->widthStep;
}

float sampleAt(const IplImage* surface, int column, int row)
{
    float value;
    std::memcpy(&value,
                surface->imageData + std::ptrdiff_t(row) * surface->widthStep +
                    std::ptrdiff_t(column) * 4,
                sizeof value);
    return value;
}

}  // namespace
}  // namespace fz

CFZParabolaPeak::CFZParabolaPeak() = default;

CFZParabolaPeak& CFZParabolaPeak::operator=(const CFZParabolaPeak&) { return *this; }

CFZParabolaPeak::~CFZParabolaPeak() = default;

bool CFZParabolaPeak::run(IplImage* surface, DPOINT2D& point)
{
    if (!fz::isFloatSurface(surface))
        return false;
    // Written as acceptance so that a NaN coordinate is rejected too.
    if (!(point.x >= 1 && point.x <= surface->width - 2.0 && point.y >= 1 &&
          point.y <= surface->height - 2.0))
        return false;
    const int ix = int(point.x), iy = int(point.y);
    double values[9];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            values[row * 3 + column] = fz::sampleAt(surface, ix - 1 + column, iy - 1 + row);
    double dx = 0, dy = 0;
    if (!calOffset(values, dx, dy))
        return false;
    point.x += dx;
    point.y += dy;
    return true;
}

bool CFZParabolaPeak::calOffset(double* values, double& dx, double& dy)
{
    if (values == nullptr)
        return false;
    const double* p = values;
    const double column0 = (p[0] + p[3] + p[6]) / 3;
    const double column1 = (p[1] + p[4] + p[7]) / 3;
    const double column2 = (p[2] + p[5] + p[8]) / 3;
    const double row0 = (p[0] + p[1] + p[2]) / 3;
    const double row1 = (p[3] + p[4] + p[5]) / 3;
    const double row2 = (p[6] + p[7] + p[8]) / 3;
    double offsetX = 0, offsetY = 0;
    if (!fz::vertexOffset(column0, column1, column2, offsetX) ||
        !fz::vertexOffset(row0, row1, row2, offsetY))
        return false;
    dx = offsetX;
    dy = offsetY;
    return true;
}
