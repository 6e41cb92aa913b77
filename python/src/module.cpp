// The extension inside the sehost package: the reference host for Python.
#include <pybind11/pybind11.h>

#include "exceptions.h"
#include "instance.h"
#include "plugin.h"
#include "render.h"

PYBIND11_MODULE(_sehost, m) {
    m.doc() = "The reference host of the module format: load plug-ins, run modules and patches into numpy arrays.";
    sepy::register_errors(m);
    sepy::bind_plugins(m);
    sepy::bind_instance(m);
    sepy::bind_render(m);
}
