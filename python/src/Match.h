// fzimage.match: one template found in one search window.
#ifndef FZ_PYTHON_MATCH_H
#define FZ_PYTHON_MATCH_H

#include <pybind11/pybind11.h>

namespace fz::python {

/// The position of the template's centre in the search window's image
/// coordinates and its coefficient.
struct MatchResult {
    double x = 0, y = 0, coefficient = 0;
    bool matched = false;
};

void bindMatch(pybind11::module_& module);

}  // namespace fz::python

#endif
