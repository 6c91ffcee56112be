// A raster opened read-only at a down-scale factor, from which local images
// are cut.
#ifndef CFZ_IMAGE_H
#define CFZ_IMAGE_H

#include "CFZLocalImage.h"
#include "FZExport.h"

/// A raster image opened at a down-scale factor s: one working pixel spans
/// s full-resolution pixels. The working size is trunc(raster size / s + 0.5)
/// in each direction.
///
/// All positions are full-resolution coordinates (pixel (p, q) covers
/// [p, p+1) x [q, q+1)); widths and heights are window sizes in working
/// pixels. Reads fill a caller's local image in place, then set its geometry;
/// gets make a new local image that the caller owns. Reads on an image that is
/// not open, or on a local image without pixels, return without touching it;
/// gets on an image that is not open return null. Nothing throws.
///
/// Made by createObject: "CFZImage_GDAL" keeps the file open and reads each
/// window from it; "CFZImage_Memory" reads the whole working image into
/// memory at open, closes the file and cuts every window from that copy.
/// Deleted by the owner through the virtual destructor. The virtual slot
/// order is part of the interface.
///
/// Distinct images may be used on distinct threads at once, each holding its
/// own GDAL dataset. Every open registers GDAL's drivers again, the library's
/// opens one after the other; a host that registers or deregisters drivers
/// itself must not do so while images open on other threads.
class FZ_API CFZImage {
public:
    /// Leaves `index` at -1.
    CFZImage();
    /// Copies `index` and nothing else.
    CFZImage(const CFZImage& other);
    /// Copies `index` and nothing else.
    CFZImage& operator=(const CFZImage& other);
    virtual ~CFZImage();

    /// Opens `path` read-only at factor `downScale`. Returns false, leaving the
    /// image not open, when the file is not a raster GDAL can open or the
    /// factor is not a finite number greater than zero; the in-memory image
    /// also when its working image would be empty or too large to hold.
    /// Opening an image that is already open closes it first.
    virtual bool open(const char* path, double downScale) = 0;
    /// Releases everything open acquired; nothing on an image that is not open.
    virtual void close() = 0;
    /// Window with its top-left corner at (left, top), sampled bilinearly.
    virtual void readLocalImage(CFZLocalImage* local, double left, double top) = 0;
    /// Window with its top-left corner at (left, top), working pixels copied.
    virtual void readLocalImage(CFZLocalImage* local, int left, int top) = 0;
    virtual CFZLocalImage* getLocalImage(double left, double top, int width, int height) = 0;
    virtual CFZLocalImage* getLocalImage(int left, int top, int width, int height) = 0;
    /// Window centred on (x, y), sampled bilinearly.
    virtual void readLocalImageAt(CFZLocalImage* local, double x, double y) = 0;
    /// Window at the corner trunc(x - w * s / 2 + 0.5), trunc(y - h * s / 2 + 0.5).
    virtual void readLocalImageAt(CFZLocalImage* local, int x, int y) = 0;
    virtual CFZLocalImage* getLocalImageAt(double x, double y, int width, int height) = 0;
    virtual CFZLocalImage* getLocalImageAt(int x, int y, int width, int height) = 0;
    /// Window centred on (x, y) whose axes are turned by `angle` radians.
    virtual void readRotatedLocalImage(CFZLocalImage* local, double x, double y, double angle) = 0;
    virtual CFZLocalImage* getRotatedLocalImage(double x, double y, double angle, int width,
                                                int height) = 0;
    /// Working width.
    virtual int getWidth() = 0;
    /// Working height.
    virtual int getHeight() = 0;

    /// "CFZImage_GDAL" or "CFZImage_Memory", compared exactly (case and
    /// length); null for any other name, a null name included. The caller
    /// owns the result.
    static CFZImage* createObject(const char* className);

    /// Position of the image in its dataset's image list; the library never
    /// reads it.
    int index;
};

#endif
