// sehost.render: a patch, from a file or a dict in the patch-file format, run by the patch-file
// library into numpy arrays and lists.
#pragma once

#include <pybind11/pybind11.h>

namespace sepy {

void bind_render(pybind11::module_& module);

}  // namespace sepy
