// A window cut from an image: its pixels as a numpy array that shares them,
// and the conversion of points between the window and its raster.
#ifndef FZ_PYTHON_WINDOW_H
#define FZ_PYTHON_WINDOW_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "FZTiePoints.h"

namespace fz::python {

class Window {
public:
    /// Takes a local image that holds 8-bit one-channel pixels.
    explicit Window(LocalImageHandle local);

    /// A window over a copy of a 2-D uint8 array, its centre at the array's
    /// centre, angle 0 and scale 1: window and raster coordinates are the
    /// array's own. ValueError for any other array.
    static Window fromArray(const pybind11::array& pixels);
    /// A window over a copy of the pixels whose centre lies at (centreX,
    /// centreY) of the image, its axes turned by `angle`, a pixel spanning
    /// `scale` image pixels: what pickling keeps of a window.
    static Window fromState(const pybind11::tuple& state);
    pybind11::tuple state(pybind11::object self);

    CFZLocalImage& local() { return *localImage; }
    int width() const { return windowWidth; }
    int height() const { return windowHeight; }

    /// The pixels, shared: the array's base keeps `self` alive.
    static pybind11::array pixels(pybind11::object self);
    /// Window coordinates to full-resolution raster coordinates, vectorised.
    pybind11::object toImage(const pybind11::object& x, const pybind11::object& y);
    pybind11::object toWindow(const pybind11::object& x, const pybind11::object& y);

private:
    pybind11::object convert(const pybind11::object& x, const pybind11::object& y, bool toImage);

    LocalImageHandle localImage;
    int windowWidth = 0, windowHeight = 0;
};

void bindWindow(pybind11::module_& module);

}  // namespace fz::python

#endif
