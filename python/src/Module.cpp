// The extension module fzimage._fzimage; the package fzimage wraps it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "FZTiePoints.h"

#include "Image.h"
#include "Match.h"
#include "TiePoints.h"
#include "Window.h"

// Builds the extension module by running the bind functions and copying the engine's defaults,
// version and matcher names into module attributes. Window is bound first, so that the signatures
// pybind11 writes for later functions show its Python name.
PYBIND11_MODULE(_fzimage, module)
{
    module.doc() = "Windows, matchers and the tie-point engine of FZImageOperatorLib.";
    fz::python::bindWindow(module);
    fz::python::bindImage(module);
    fz::python::bindMatch(module);
    fz::python::bindTiePoints(module);
    namespace defaults = fz::defaults;
    module.attr("TEMPLATE_SIZE") = defaults::templateSide;
    module.attr("SEARCH_SIZE") = defaults::searchSide;
    module.attr("THRESHOLD") = defaults::threshold;
    module.attr("GRID") = pybind11::make_tuple(defaults::gridSide, defaults::gridSide);
    module.attr("__version__") = FZ_VERSION;
    module.attr("MATCHERS") = pybind11::cast(fz::matcherNames());
}
