/*
 * Matches one template against one search window and gives the position, coefficient and a matched
 * flag to Python. MatchCall does the shared preparation: it resolves the method name, makes the
 * matcher and turns arrays into Windows, and its run matches with the GIL released. match adds the
 * threshold and matchWithPrecision reads the matcher's precision afterwards, while
 * nativeMatchSeconds takes ready Windows and times the engine calls alone. In Python a MatchResult
 * also acts as a 4-tuple, whose order of entries is set by fields.
 */
#include "Match.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include <pybind11/numpy.h>

#include "FZMatchPrecision.h"
#include "FZTiePoints.h"
#include "Window.h"

namespace py = pybind11;

namespace fz::python {

namespace {

std::string matcherClass(const std::string& method)
{
    // An empty class name marks an unknown method; the error then lists the known ones, quoted and
    // separated by commas.
    std::string name = matcherClassNamed(method);
    if (!name.empty())
        return name;
    std::string names;
    for (const std::string& known : matcherNames())
        names += (names.empty() ? "\"" : ", \"") + known + "\"";
    throw py::value_error("method must be one of " + names + ", got \"" + method + "\"");
}

/// A Window as it is, or a window over a copy of an array.
Window& windowOf(const py::object& value, std::optional<Window>& made, const char* role)
{
    // A Window is used in place, without copying its pixels, so the reference is good only as long
    // as the caller's object lives.
    if (py::isinstance<Window>(value))
        return value.cast<Window&>();
    if (!py::isinstance<py::array>(value))
        throw py::value_error(std::string(role) + " must be a Window or a 2-D uint8 array, got " +
                              std::string(py::str(py::type::of(value).attr("__name__"))));
    made.emplace(Window::fromArray(value.cast<py::array>()));
    return *made;
}

/// A matcher of `method` and the two windows it matches, arrays made
/// windows; ValueError for an unknown method, pixels that are not windows or
/// a template larger than the search window.
struct MatchCall {
    // The initialisers run in the order the members are declared: name before the matcher made
    // from it, and the two optionals before t and s, whose initialisers may fill them. An unknown
    // method therefore throws before the pixels are looked at.
    MatchCall(const py::object& templ, const py::object& search, const std::string& method)
        : name(matcherClass(method)), matcher(makeMatcher(name)),
          t(windowOf(templ, madeTemplate, "template")), s(windowOf(search, madeSearch, "search"))
    {
        if (!matcher)
            throw std::bad_alloc();
        // Each side is compared by itself and equal sizes are allowed: a 21 x 21 template fits a
        // 21 x 21 window but not a 40 x 20 one.
        if (t.width() > s.width() || t.height() > s.height())
            throw py::value_error("the template (" + std::to_string(t.width()) + " x " +
                                  std::to_string(t.height()) +
                                  ") is larger than the search window (" +
                                  std::to_string(s.width()) + " x " +
                                  std::to_string(s.height()) + ")");
    }

    /// Matches with the GIL released.
    MATCH_POINT run(bool refine)
    {
        // Starts at zero, so a matcher that leaves point alone reports coefficient 0, which match
        // counts as no match.
        MATCH_POINT point{};
        py::gil_scoped_release release;
        matcher->match(&t.local(), &s.local(), point, refine);
        return point;
    }

    const std::string name;
    MatcherHandle matcher;
    // Hold the windows made from arrays; t and s refer into them or to the caller's Window. A
    // copied or moved MatchCall would still refer to the first one's optionals, so it has to stay
    // where it was built.
    std::optional<Window> madeTemplate, madeSearch;
    Window& t;
    Window& s;
};

MatchResult match(const py::object& templ, const py::object& search, const std::string& method,
                  bool refine, double threshold)
{
    // Any comparison with NaN is false, so a NaN threshold would quietly turn every match into a
    // failure.
    if (std::isnan(threshold))
        throw py::value_error("threshold must be a number");
    MatchCall call(templ, search, method);
    // The class names are compared, since name holds the resolved class and not the method. The
    // pyramid matcher uses the threshold during the search, so it is set before run; for the
    // others it is applied only to the final coefficient below.
    if (call.name == matcherClassNamed("pyramid"))
        call.matcher->setThreshold(threshold);
    const MATCH_POINT point = call.run(refine);
    MatchResult result;
    result.x = point.x;
    result.y = point.y;
    result.coefficient = point.coefficient;
    // A coefficient of 0 means no match, so it is refused even at a threshold of 0 or below: with
    // threshold -1, coefficient 0 gives False and 0.3 gives True.
    result.matched = point.coefficient > 0 && point.coefficient >= threshold;
    return result;
}

py::tuple fields(const MatchResult& r) { return py::make_tuple(r.x, r.y, r.coefficient, r.matched); }

/// Seconds `repeats` C++ matches of the two windows take, one matcher made
/// per call as match makes it: the benchmarks' measure without Python.
double nativeMatchSeconds(Window& templ, Window& search, const std::string& method, bool refine,
                          int repeats)
{
    const std::string name = matcherClass(method);
    py::gil_scoped_release release;
    const auto start = std::chrono::steady_clock::now();
    // The matcher is made and freed inside the timed loop, while the name is looked up before the
    // clock starts.
    for (int i = 0; i < repeats; ++i) {
        MatcherHandle matcher = makeMatcher(name);
        MATCH_POINT point{};
        matcher->match(&templ.local(), &search.local(), point, refine);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The match of two windows and the precision the matcher reports for it:
/// (x, y, coefficient, sigma x, sigma y, window sigma, residual), the
/// precision fields None when the matcher reports none.
py::tuple matchWithPrecision(const py::object& templ, const py::object& search,
                             const std::string& method)
{
    MatchCall call(templ, search, method);
    const MATCH_POINT point = call.run(true);
    // The precision belongs to the matcher's last match, so it is read after run and before call,
    // which owns the matcher, goes out of scope.
    const std::optional<MatchPrecision> precision = lastMatchPrecision(*call.matcher);
    if (!precision)
        return py::make_tuple(point.x, point.y, point.coefficient, py::none(), py::none(),
                              py::none(), py::none());
    return py::make_tuple(point.x, point.y, point.coefficient, precision->sigmaX,
                          precision->sigmaY, precision->windowSigma, precision->residual);
}

}  // namespace

void bindMatch(py::module_& module)
{
    py::class_<MatchResult>(module, "MatchResult",
                            "Where the template's centre lies in the search window's image "
                            "coordinates (full-resolution pixels of its raster, centres at "
                            "i + 0.5), the coefficient, and whether it reached the threshold; "
                            "unpacks, indexes and pickles as (x, y, coefficient, matched).")
        .def_readonly("x", &MatchResult::x)
        .def_readonly("y", &MatchResult::y)
        .def_readonly("coefficient", &MatchResult::coefficient)
        .def_readonly("matched", &MatchResult::matched)
        // A 4-tuple as well: unpacking, indexing, comparing and pickling
        // see (x, y, coefficient, matched).
        .def("__iter__", [](const MatchResult& r) { return py::iter(fields(r)); })
        .def("__len__", [](const MatchResult&) { return 4; })
        .def("__getitem__", [](const MatchResult& r, const py::object& i) { return fields(r)[i]; })
        .def("__eq__", [](const MatchResult& r, const py::object& other) -> py::object {
            // Two results are equal when their tuples are. For another type, NotImplemented lets
            // Python ask the other operand instead of raising.
            if (py::isinstance<MatchResult>(other))
                return py::bool_(fields(r).equal(fields(other.cast<MatchResult>())));
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        })
        .def("__hash__", [](const MatchResult& r) { return py::hash(fields(r)); })
        .def(py::pickle([](const MatchResult& r) { return fields(r); },
                        [](const py::tuple& t) {
                            if (t.size() != 4)
                                throw py::value_error("a pickled MatchResult of another version");
                            return MatchResult{t[0].cast<double>(), t[1].cast<double>(),
                                               t[2].cast<double>(), t[3].cast<bool>()};
                        }))
        .def("__repr__", [](const MatchResult& r) {
            // to_string gives six decimals, so x = 12.3456789 shows as 12.345679; the fields keep
            // the full value.
            return "MatchResult(x=" + std::to_string(r.x) + ", y=" + std::to_string(r.y) +
                   ", coefficient=" + std::to_string(r.coefficient) +
                   ", matched=" + (r.matched ? "True" : "False") + ")";
        });

    module.def("_native_match_seconds", &nativeMatchSeconds, py::arg("template"),
               py::arg("search"), py::arg("method"), py::arg("refine"), py::arg("repeats"),
               "Seconds repeats C++ matches of the windows take (for the benchmarks).");
    module.def("_match_precision", &matchWithPrecision, py::arg("template"), py::arg("search"),
               py::arg("method") = "lsm",
               "(x, y, coefficient, sigma_x, sigma_y, window_sigma, residual) of a match and "
               "its reported precision, the precision None where the matcher reports none "
               "(for the studies).");
    module.def("match", &match, py::arg("template"), py::arg("search"),
               py::arg("method") = "pyramid", py::arg("refine") = true, py::arg("threshold") = defaults::threshold,
               R"(Finds template in search by normalized correlation.

template and search are Windows or 2-D uint8 arrays (an array's image
coordinates are its own pixel coordinates). method: "pyramid" (coarse to
fine, the threshold applied at every level), "template" (every placement),
"subpixel" (quarter-pixel steps), "lsm" (least squares) or "orientation"
(gradient orientations, for different bands). refine: parabola refinement of
the peak. Returns a MatchResult (x, y, coefficient, matched); matched is
False below the threshold or when there was no match (coefficient 0).
ValueError for an unknown method, arrays that are not 2-D uint8, or a
template larger than the search window. The GIL is released while matching.)");
}

}  // namespace fz::python
