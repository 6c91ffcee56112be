/*
 * Hands out the concrete local image through its base class.
 */
#include "CFZLocalImage.h"

#include <new>

#include "local/CFZLocalImageImpl.h"

CFZLocalImage::CFZLocalImage() = default;

CFZLocalImage::CFZLocalImage(const CFZLocalImage&) {}

CFZLocalImage& CFZLocalImage::operator=(const CFZLocalImage&) { return *this; }

CFZLocalImage::~CFZLocalImage() = default;

// Ignores its argument; the caller owns the result, null when allocation fails.
CFZLocalImage* CFZLocalImage::createObject(char*)
{
    return new (std::nothrow) CFZLocalImageImpl();
}
