/*
 * Builds image objects from a class name, file-backed or in-memory, and gives the base class
 * copies that take over index.
 */
#include "CFZImage.h"

#include <cstring>
#include <new>

#include "image/CFZImage_GDAL.h"
#include "image/CFZImage_Memory.h"

CFZImage::CFZImage() : index(-1) {}

CFZImage::CFZImage(const CFZImage& other) : index(other.index) {}

CFZImage& CFZImage::operator=(const CFZImage& other)
{
    index = other.index;
    return *this;
}

CFZImage::~CFZImage() = default;

// The caller owns the result. Names must match exactly, case included; a null or unknown name or a
// failed allocation gives null.
CFZImage* CFZImage::createObject(const char* className)
{
    if (className == nullptr)
        return nullptr;
    if (std::strcmp(className, "CFZImage_GDAL") == 0)
        return new (std::nothrow) CFZImage_GDAL();
    if (std::strcmp(className, "CFZImage_Memory") == 0)
        return new (std::nothrow) CFZImage_Memory();
    return nullptr;
}
