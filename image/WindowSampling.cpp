#include "image/WindowSampling.h"

#include <algorithm>
#include <cmath>

#include "CFZLocalImage.h"
#include "platform/IplImageUtils.h"

namespace fz {

IplImage* pixelsOf(CFZLocalImage* local)
{
    IplImage* pixels = local->getImage();
    return isImageOf(pixels, IPL_DEPTH_8U, 1) ? pixels : nullptr;
}

bool holdCentre(double& centre, double windowSize, int sourceSize)
{
    if (std::isnan(centre))
        return false;
    const double reach = windowSize * 0.5 + 2;
    centre = std::clamp(centre, -reach, sourceSize - 1 + reach);
    return true;
}

}  // namespace fz
