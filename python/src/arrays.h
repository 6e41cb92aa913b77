// Sample vectors handed to numpy.
#pragma once

#include <vector>

#include <pybind11/numpy.h>

namespace sepy {

// A float32 array that takes over the vector's storage: no sample is copied.
pybind11::array_t<float> to_array(std::vector<float>&& samples);

}  // namespace sepy
