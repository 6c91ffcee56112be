#include "local/LocalImagePixels.h"

#include "CFZLocalImage.h"
#include "platform/IplImageUtils.h"

namespace fz {

IplImage* localPixels(CFZLocalImage* local)
{
    if (local == nullptr)
        return nullptr;
    IplImage* pixels = local->getImage();
    return pixels != nullptr && pixels->imageData != nullptr ? pixels : nullptr;
}

IplImage* greyPixels(CFZLocalImage* local)
{
    IplImage* pixels = localPixels(local);
    return isImageOf(pixels, IPL_DEPTH_8U, 1) ? pixels : nullptr;
}

}  // namespace fz
