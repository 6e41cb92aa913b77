// Values as Python users write them (times in seconds or samples, mido's messages and files,
// automation, numpy in patch dicts), turned by the package's Python part (sehost/_convert.py).
#pragma once

#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "exceptions.h"

namespace sepy {

// sehost._convert.<function>(args...); a ValueError it raises is a PatchError with its message, a
// TypeError stays one.
template <typename... Args>
pybind11::object converted(const char* function, Args&&... args) {
    const pybind11::object fn = pybind11::module_::import("sehost._convert").attr(function);
    try {
        return fn(std::forward<Args>(args)...);
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        throw PatchError(pybind11::str(e.value()).cast<std::string>());
    }
}

}  // namespace sepy
