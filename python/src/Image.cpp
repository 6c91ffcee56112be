/*
 * Opens a raster through the engine's job image and cuts windows from it for Python. The
 * constructor turns a failure into a Python exception; later calls that need the image go through
 * open, which takes the mutex and refuses a closed handle. Window reads run with the GIL released,
 * and the mutex is let go before the GIL is taken back, so a thread waiting for the mutex with the
 * GIL in hand cannot block the reader. Path, factor, storage choice and band stay fixed after
 * construction, so they are read without the lock and are what a pickle carries.
 */
#include "Image.h"

#include <chrono>
#include <cmath>
#include <sys/stat.h>

#include <cpl_error.h>

namespace py = pybind11;

namespace fz::python {

namespace {

/// A window side beyond this is refused before any memory is asked for.
constexpr int largestSide = 1 << 15;

bool exists(const std::string& path)
{
    // GDAL's virtual file systems are not on the local disk: left to GDAL.
    if (path.rfind("/vsi", 0) == 0)
        return true;
    struct stat info {};
    // stat leaves its reason in errno, which the constructor turns into the exception, so nothing
    // that could change errno may come between the two. It follows symbolic links, so a dangling
    // link counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Image::Image(std::string path, double factor, bool inMemory, int band)
    : rasterPath(std::move(path)), scaleFactor(factor), memoryBacked(inMemory), imageBand(band)
{
    // NaN and infinity fail isfinite, and 0 or a negative factor fails the comparison; the check
    // comes before the file is touched.
    if (!(std::isfinite(factor) && factor > 0))
        throw py::value_error("factor must be a finite number above 0, got " + std::to_string(factor));
    // c_str() would seem to end at an embedded NUL, so stat would look at a shorter path than the
    // one given.
    if (rasterPath.find('\0') != std::string::npos)
        throw py::value_error("path holds a NUL character");
    if (!exists(rasterPath)) {
        // OSError picks its subclass from errno: FileNotFoundError, PermissionError...
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, rasterPath.c_str());
        throw py::error_already_set();
    }
    Status why;
    {
        // The engine fills why as a plain C++ value without the GIL; the Python exceptions are
        // raised only after this block has taken the GIL back.
        py::gil_scoped_release release;
        handle = openJobImage(inMemory ? "CFZImage_Memory" : "CFZImage_GDAL", rasterPath,
                              scaleFactor, imageBand, &why);
    }
    // A usage failure lies in the arguments, such as a band the raster lacks, and becomes
    // ValueError; any other failure to open becomes OSError below.
    if (!handle && why.kind == StatusKind::usage)
        throw py::value_error(why.message);
    if (!handle) {
        const std::string message = "cannot open " + rasterPath + " as a raster at factor " +
                                    std::string(py::str(py::float_(scaleFactor)));
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
}

std::unique_ptr<Image> Image::fromPath(const py::object& path, double factor, bool inMemory,
                                       int band)
{
    // os.fsdecode makes one str of the accepted path types and raises TypeError for others; the
    // cast then gives UTF-8 bytes.
    const py::object name = py::module_::import("os").attr("fsdecode")(path);
    return std::make_unique<Image>(name.cast<std::string>(), factor, inMemory, band);
}

// The caller owns the lock, so the returned reference holds good only while that lock is held. The
// handle is tested after the mutex is taken, as another thread may have closed the image during
// the wait.
CFZImage& Image::open(std::unique_lock<std::mutex>& lock)
{
    lock = std::unique_lock<std::mutex>(imageMutex);
    if (!handle)
        throw py::value_error("the image " + rasterPath + " is closed");
    return *handle;
}

Window Image::window(double x, double y, int width, int height, double angle)
{
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(angle)))
        throw py::value_error("x, y and angle must be finite numbers");
    if (width < 1 || height < 1 || width > largestSide || height > largestSide)
        throw py::value_error("width and height must be 1 to " + std::to_string(largestSide) +
                              ", got " + std::to_string(width) + " x " + std::to_string(height));
    LocalImageHandle local;
    std::string readError;
    {
        // Declared before the lock, so destroyed after it: the mutex is free again before this
        // thread waits for the GIL. The other order could deadlock with closed(), which waits for
        // the mutex while holding the GIL.
        py::gil_scoped_release release;
        std::unique_lock<std::mutex> lock;
        CFZImage& image = open(lock);
        // The image classes fill what they cannot read with 0 and say so
        // only through GDAL's error state, which is this thread's.
        CPLErrorReset();
        local.reset(angle == 0 ? image.getLocalImageAt(x, y, width, height)
                               : image.getRotatedLocalImage(x, y, angle, width, height));
        // The message is copied on the thread that read, because GDAL's error text belongs to that
        // thread and its next error replaces it. Warnings are let pass.
        if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
            readError = CPLGetLastErrorMsg();
    }
    if (!readError.empty()) {
        const std::string message = "cannot read the window at (" +
                                    std::string(py::str(py::float_(x))) + ", " +
                                    std::string(py::str(py::float_(y))) + ") of " + rasterPath +
                                    ": " + readError;
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
    // No GDAL error but no pixels either is taken as a failed allocation; pybind11 raises
    // MemoryError for it.
    if (!local || local->getImage() == nullptr)
        throw std::bad_alloc();
    return Window(std::move(local));
}

double Image::nativeWindowSeconds(double x, double y, int width, int height, int repeats)
{
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock;
    // The lock is taken before the clock starts, so waiting for another reader is not counted.
    CFZImage& image = open(lock);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        LocalImageHandle(image.getLocalImageAt(x, y, width, height));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Image::close()
{
    // A read in progress finishes first, since it holds the mutex, and the wait is made without
    // the GIL. A second close resets an empty handle and changes nothing.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(imageMutex);
    handle.reset();
}

bool Image::closed()
{
    std::lock_guard<std::mutex> lock(imageMutex);
    return !handle;
}

int Image::width()
{
    std::unique_lock<std::mutex> lock;
    return open(lock).getWidth();
}

int Image::height()
{
    std::unique_lock<std::mutex> lock;
    return open(lock).getHeight();
}

void bindImage(py::module_& module)
{
    py::class_<Image>(module, "Image", R"(A raster opened read-only at a down-scale factor.

A working pixel spans `factor` full-resolution pixels; positions are always
full-resolution pixel coordinates, window sizes working pixels. With
in_memory=True the whole working image is read at open and the file closed.
The pixels are those fzimage.tiepoints matches, whichever way the image is
held: band `band` (0: band 1, the mean of bands 1 to 3, or the mean of a
two-band raster's bands, band 1 alone where band 2 is alpha), and samples
that are not 8-bit mapped onto 0..255 from the least and greatest value of
the raster's working image, read once at open.
A context manager: leaving the block closes the image.)")
        .def(py::init(&Image::fromPath), py::arg("path"), py::arg("factor") = 1.0,
             py::arg("in_memory") = false, py::arg("band") = 0,
             "Opens path (str, bytes or os.PathLike) at factor (1: full resolution, as "
             "fzimage.tiepoints). FileNotFoundError when nothing is there, OSError when GDAL "
             "cannot read it, ValueError for a factor that is not a finite number above 0 or a "
             "band the raster does not have.")
        .def("window", &Image::window, py::arg("x"), py::arg("y"), py::arg("width"),
             py::arg("height"), py::arg("angle") = 0.0,
             "The window of width x height working pixels centred on (x, y) in full-resolution "
             "pixel coordinates (origin at the raster's top-left corner, pixel i's centre at "
             "i + 0.5), its axes turned by angle radians, sampled bilinearly. Parts beyond the "
             "raster are 0. OSError when GDAL cannot read the pixels.")
        .def("_native_window_seconds", &Image::nativeWindowSeconds, py::arg("x"), py::arg("y"),
             py::arg("width"), py::arg("height"), py::arg("repeats"),
             "Seconds repeats C++ gets of the window take (for the benchmarks).")
        .def("close", &Image::close, "Closes the image; later calls raise ValueError.")
        .def_property_readonly("closed", &Image::closed)
        .def_property_readonly("width", &Image::width,
                               "Width in working pixels (full-resolution width / factor, rounded).")
        .def_property_readonly("height", &Image::height,
                               "Height in working pixels (full-resolution height / factor, rounded).")
        .def_property_readonly("path", &Image::path)
        .def_property_readonly("factor", &Image::factor)
        .def_property_readonly("in_memory", &Image::inMemory)
        .def_property_readonly("band", &Image::band)
        // Pickled by path: the unpickled image opens the file again where it
        // is unpickled (a Dask worker), as a path is all a worker can share.
        .def(py::pickle(
            [](Image& image) {
                if (image.closed())
                    throw py::value_error("the image " + image.path() + " is closed");
                return py::make_tuple(image.path(), image.factor(), image.inMemory(),
                                      image.band());
            },
            [](const py::tuple& t) {
                if (t.size() != 4)
                    throw py::value_error("a pickled Image of another version");
                return std::make_unique<Image>(t[0].cast<std::string>(), t[1].cast<double>(),
                                               t[2].cast<bool>(), t[3].cast<int>());
            }))
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Image& image, py::args) { image.close(); })
        .def("__repr__", [](Image& image) {
            return "<fzimage.Image " + image.path() + (image.closed() ? " closed>" : ">");
        });
}

}  // namespace fz::python
