// Local images built from fuzz input, and checks on what the library returns.
#ifndef FZ_FUZZ_WINDOWS_H
#define FZ_FUZZ_WINDOWS_H

#include <cstdint>
#include <memory>

#include "CFZLocalImage.h"
#include "FuzzInput.h"

namespace fz::fuzz {

using Window = std::unique_ptr<CFZLocalImage>;

/// A new, empty local image; aborts if the factory gives none.
Window newWindow();

/// A local image whose sizes, geometry and pixels come from `in`; sides up
/// to `saneSide` most of the time, huge ones now and then if `huge`.
Window makeWindow(FuzzInput& in, int saneSide, bool huge = true);

/// Sizes and geometry from `in`, as makeWindow sets them.
void setSizeFrom(CFZLocalImage& window, FuzzInput& in, int saneSide, bool huge = true);
void setGeometryFrom(CFZLocalImage& window, FuzzInput& in);

/// Fills every row of `image` in one of a few ways chosen by `in`: bytes of
/// the input, one value, or a texture seeded by the input. Images of more
/// than a few million bytes are left alone to keep runs fast.
void fillPixels(IplImage* image, FuzzInput& in);

/// A value depending on every byte of the image's data block, so that the
/// sanitizers see the whole block read (of a block of many megabytes only
/// its first and last bytes). 0 for a null image.
std::uint64_t digest(const IplImage* image);

/// Whether both images are null, or have the same size, depth and channels
/// and the same bytes in every row (alignment bytes aside).
bool samePixels(const IplImage* a, const IplImage* b);

/// Aborts when the window's pixel image, if it has one, is not an 8-bit
/// one-channel image of the window's size.
void checkWindowImage(CFZLocalImage* window);

/// Aborts with `what` unless `condition` holds: a fault of the library that
/// no sanitizer sees.
void require(bool condition, const char* what);

}  // namespace fz::fuzz

#endif
