// The pixels a caller's local image holds, as the reads and the matchers
// take them.
#ifndef FZ_LOCAL_IMAGE_PIXELS_H
#define FZ_LOCAL_IMAGE_PIXELS_H

#include <opencv2/core/types_c.h>

class CFZLocalImage;

namespace fz {

/// The pixel image of `local`, of any depth and channel count, or null when
/// there is no local image or it has no pixels (no image, or a header
/// without data). The matchers take this and refuse layouts they cannot
/// match themselves, with coefficient 0.
IplImage* localPixels(CFZLocalImage* local);

/// localPixels(local) when it is an 8-bit one-channel image, the only kind
/// the image reads write; null otherwise.
IplImage* greyPixels(CFZLocalImage* local);

}  // namespace fz

#endif
