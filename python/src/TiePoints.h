// The engine and the dataset planning for Python: jobs in, records out as
// numpy columns, so that a Dask task returns them pickled and the client
// gathers them.
#ifndef FZ_PYTHON_TIE_POINTS_H
#define FZ_PYTHON_TIE_POINTS_H

#include <pybind11/pybind11.h>

namespace fz::python {

void bindTiePoints(pybind11::module_& module);

}  // namespace fz::python

#endif
