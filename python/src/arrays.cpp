/*
 * Hands a vector's samples to numpy without copying: the vector moves to the heap, and a capsule
 * deletes it when the array is freed.
 */
#include "arrays.h"

namespace py = pybind11;

namespace sepy {

py::array_t<float> to_array(std::vector<float>&& samples) {
    auto* owned = new std::vector<float>(std::move(samples));
    py::capsule owner(owned, [](void* vector) { delete static_cast<std::vector<float>*>(vector); });
    return py::array_t<float>({static_cast<py::ssize_t>(owned->size())}, {static_cast<py::ssize_t>(sizeof(float))},
                              owned->data(), owner);
}

}  // namespace sepy
