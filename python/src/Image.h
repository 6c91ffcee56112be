// A raster opened at a down-scale factor, from which windows are cut; one
// thread reads it at a time, the others wait without holding the GIL.
#ifndef FZ_PYTHON_IMAGE_H
#define FZ_PYTHON_IMAGE_H

#include <memory>
#include <mutex>
#include <string>

#include <pybind11/pybind11.h>

#include "FZTiePoints.h"
#include "Window.h"

namespace fz::python {

class Image {
public:
    /// FileNotFoundError when nothing is at `path`, ValueError for a factor
    /// that is not a finite number above 0, OSError when GDAL cannot open it.
    /// ValueError too for a band the raster does not have.
    Image(std::string path, double factor, bool inMemory, int band);
    /// The same from a str, bytes or os.PathLike path.
    static std::unique_ptr<Image> fromPath(const pybind11::object& path, double factor,
                                           bool inMemory, int band);

    Window window(double x, double y, int width, int height, double angle);
    /// Seconds `repeats` C++ gets of that window take, GIL released: the
    /// benchmarks' measure of a window cut without Python.
    double nativeWindowSeconds(double x, double y, int width, int height, int repeats);
    void close();
    bool closed();
    int width();
    int height();
    const std::string& path() const { return rasterPath; }
    double factor() const { return scaleFactor; }
    bool inMemory() const { return memoryBacked; }
    int band() const { return imageBand; }

private:
    /// ValueError when the image was closed; holds `imageMutex`.
    CFZImage& open(std::unique_lock<std::mutex>& lock);

    std::string rasterPath;
    double scaleFactor;
    bool memoryBacked;
    int imageBand;
    std::mutex imageMutex;
    ImageHandle handle;
};

void bindImage(pybind11::module_& module);

}  // namespace fz::python

#endif
