// sehost.Instance: one module alone, driven sample by sample from Python, for a module's unit tests.
#pragma once

#include <pybind11/pybind11.h>

namespace sepy {

void bind_instance(pybind11::module_& module);

}  // namespace sepy
