/*
 * Wraps a grey local image for Python, sharing its pixels with numpy and mapping points between
 * window and image coordinates. Array input is checked, then copied row by row into a newly made
 * image whose geometry makes both coordinate systems coincide. Pickling stores a pixel copy plus
 * four geometry numbers read back from the image's own map, and unpickling runs the same array
 * path before putting that geometry back. Both directions of point conversion share one loop,
 * which differs only in the map it calls.
 */
#include "Window.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <opencv2/core/types_c.h>

namespace py = pybind11;

namespace fz::python {

namespace {

/// Sides beyond this are refused before any memory is asked for.
constexpr py::ssize_t largestSide = 1 << 15;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

}  // namespace

// The handle must not be null, as it is dereferenced at once. The size is read here once and later
// serves as the shape of the numpy view.
Window::Window(LocalImageHandle local) : localImage(std::move(local))
{
    localImage->getSize(windowWidth, windowHeight);
}

Window Window::fromArray(const py::array& pixels)
{
    if (pixels.ndim() != 2)
        throw py::value_error("pixels must be a 2-D array, got " +
                              std::to_string(pixels.ndim()) + " dimensions");
    // Kind and item size together admit only uint8: bool has kind 'b' and int8 kind 'i', so both
    // are refused though they are one byte wide.
    if (!(pixels.dtype().kind() == 'u' && pixels.dtype().itemsize() == 1))
        throw py::value_error("pixels must be of dtype uint8, got " +
                              std::string(py::str(pixels.dtype())));
    const py::ssize_t rows = pixels.shape(0), columns = pixels.shape(1);
    // The limit is inclusive: a side of 32768 passes, 32769 does not. It also keeps the casts to
    // int below in range.
    if (rows < 1 || columns < 1 || rows > largestSide || columns > largestSide)
        throw py::value_error("pixels must be 1 to " + std::to_string(largestSide) +
                              " on each side, got " + std::to_string(rows) + " x " +
                              std::to_string(columns));
    LocalImageHandle local = makeLocalImage(int(columns), int(rows));
    if (!local)
        throw std::bad_alloc();
    // Halving as doubles keeps the half pixel of odd sides: 5 columns put the centre at 2.5, where
    // integer division would shift the whole map by 0.5.
    local->setGeometry(double(columns) / 2, double(rows) / 2, 0, 1);
    const IplImage* image = local->getImage();
    // Rows are copied whole; any strides numpy allows are read through its
    // own byte offsets.
    const char* data = static_cast<const char*>(pixels.data());
    for (py::ssize_t r = 0; r < rows; ++r) {
        char* row = image->imageData + r * image->widthStep;
        const char* from = data + r * pixels.strides(0);
        // Only adjacent pixels can be copied as a block. A mirrored view such as a[:, ::-1] has a
        // column stride of -1 and goes through the byte loop, where the signed offsets step
        // backwards from its first element.
        if (pixels.strides(1) == 1) {
            std::memcpy(row, from, std::size_t(columns));
        } else {
            for (py::ssize_t c = 0; c < columns; ++c)
                row[c] = from[c * pixels.strides(1)];
        }
    }
    return Window(std::move(local));
}

// Expects the tuple in the order state() builds it: pixels, centre x, centre y, angle, scale.
Window Window::fromState(const py::tuple& state)
{
    if (state.size() != 5)
        throw py::value_error("a pickled Window of another version");
    Window window = fromArray(state[0].cast<py::array>());
    // Replaces the default geometry that fromArray has just set, so it has to come second.
    window.localImage->setGeometry(state[1].cast<double>(), state[2].cast<double>(),
                               state[3].cast<double>(), state[4].cast<double>());
    return window;
}

// `self` must be the Python object holding this very window, since the pixels are fetched through
// it.
py::tuple Window::state(py::object self)
{
    // The geometry read back through the window's own map: its centre, and
    // the image step one window pixel along x makes.
    double cx = windowWidth / 2.0, cy = windowHeight / 2.0, ox = 0, oy = 0, ux = 1, uy = 0;
    localImage->localToGlobal(cx, cy);
    localImage->localToGlobal(ox, oy);
    localImage->localToGlobal(ux, uy);
    // Subtracting the mapped origin removes the translation. If (0, 0) maps to (10, 20) and (1, 0)
    // to (10, 22), the step is (0, 2): angle pi/2, scale 2. One angle and one scale describe the
    // map only while it has no shear or mirroring.
    const double angle = std::atan2(uy - oy, ux - ox), scale = std::hypot(ux - ox, uy - oy);
    // The copy has storage of its own, without the row padding of the image.
    return py::make_tuple(pixels(self).attr("copy")(), cx, cy, angle, scale);
}

py::array Window::pixels(py::object self)
{
    Window& window = self.cast<Window&>();
    const IplImage* image = window.localImage->getImage();
    // The row stride is widthStep, not the width, because image rows may be padded; using the
    // width would skew the picture.
    return py::array_t<std::uint8_t>(
        {py::ssize_t(window.windowHeight), py::ssize_t(window.windowWidth)},
        {py::ssize_t(image->widthStep), py::ssize_t(1)},
        reinterpret_cast<std::uint8_t*>(image->imageData), self);
}

py::object Window::toImage(const py::object& x, const py::object& y) { return convert(x, y, true); }

py::object Window::toWindow(const py::object& x, const py::object& y)
{
    return convert(x, y, false);
}

py::object Window::convert(const py::object& x, const py::object& y, bool toImage)
{
    // Conversion yields C-ordered doubles, so one flat index addresses the same point in both
    // arrays whatever their original layout. Input that can't be converted gives an empty handle.
    const Doubles xs = Doubles::ensure(x), ys = Doubles::ensure(y);
    if (!xs || !ys)
        throw py::value_error("x and y must be numbers or arrays of numbers");
    // The dimension counts are compared first so that std::equal never reads past the shorter
    // shape. Shapes must match exactly; nothing is broadcast.
    if (xs.ndim() != ys.ndim() ||
        !std::equal(xs.shape(), xs.shape() + xs.ndim(), ys.shape()))
        throw py::value_error("x and y must have the same shape");
    Doubles outX(std::vector<py::ssize_t>(xs.shape(), xs.shape() + xs.ndim()));
    Doubles outY(std::vector<py::ssize_t>(xs.shape(), xs.shape() + xs.ndim()));
    const double* inX = xs.data();
    const double* inY = ys.data();
    double* resultX = outX.mutable_data();
    double* resultY = outY.mutable_data();
    // The map overwrites its arguments, so each point is copied to the output first and the
    // caller's arrays stay unchanged. Empty arrays skip the loop and come back empty.
    for (py::ssize_t i = 0; i < xs.size(); ++i) {
        resultX[i] = inX[i];
        resultY[i] = inY[i];
        if (toImage)
            localImage->localToGlobal(resultX[i], resultY[i]);
        else
            localImage->globalToLocal(resultX[i], resultY[i]);
    }
    // Two plain numbers arrive as 0-dimensional arrays of size 1 and are returned as plain floats.
    if (xs.ndim() == 0)
        return py::make_tuple(resultX[0], resultY[0]);
    return py::make_tuple(outX, outY);
}

void bindWindow(py::module_& module)
{
    py::class_<Window>(module, "Window", R"(A grey window cut from an Image, or made from a 2-D uint8 array.

Window coordinates: (0, 0) is the top-left corner, pixel (i, j) covers
[i, i+1) x [j, j+1), its centre at (i + 0.5, j + 0.5); width and height are
window pixels, which are the image's working pixels. Image coordinates are
the raster's full-resolution pixel coordinates, with the same corner origin.
numpy.asarray(window) is the pixels; a pickled window keeps its pixels and
its place in the image.)")
        .def(py::init(&Window::fromArray), py::arg("pixels"),
             "A window over a copy of a 2-D uint8 array; its window and image coordinates "
             "are the array's own.")
        .def_property_readonly("width", &Window::width, "Width in pixels.")
        .def_property_readonly("height", &Window::height, "Height in pixels.")
        .def_property_readonly("shape", [](const Window& w) { return py::make_tuple(w.height(), w.width()); },
                               "(height, width), as numpy's.")
        .def_property_readonly("pixels", &Window::pixels,
                               "The pixels as a (height, width) uint8 array that shares them "
                               "(no copy; writes change the window); the array keeps the window alive.")
        .def("__array__",
             [](py::object self, const py::object& dtype, const py::object& copy) {
                 py::object out = Window::pixels(self);
                 if (!dtype.is_none())
                     out = out.attr("astype")(dtype, py::arg("copy") = false);
                 // Copies only while the array still shares the window's memory: a change to
                 // float64 has already made new storage, whereas asking for uint8 returns the
                 // shared view itself.
                 if (!copy.is_none() && copy.cast<bool>() && py::object(out.attr("base")).is(self))
                     out = out.attr("copy")();
                 return out;
             },
             py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
             "The pixels for numpy.asarray: shared unless a copy or another dtype is asked for.")
        .def(py::pickle([](py::object self) { return self.cast<Window&>().state(self); },
                        &Window::fromState))
        .def("to_image", &Window::toImage, py::arg("x"), py::arg("y"),
             "Window coordinates to full-resolution image coordinates; numbers or arrays "
             "of one shape. Returns (x, y).")
        .def("to_window", &Window::toWindow, py::arg("x"), py::arg("y"),
             "Full-resolution image coordinates to window coordinates; numbers or arrays "
             "of one shape. Returns (x, y).")
        .def("__repr__", [](const Window& w) {
            return "<fzimage.Window " + std::to_string(w.width()) + " x " +
                   std::to_string(w.height()) + ">";
        });
}

}  // namespace fz::python
