// The two kinds of failure that reach Python, each with the one-line message plughost would print
// after its "plughost: " prefix.
#pragma once

#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

namespace sepy {

// A bad patch or a bad value: sehost.PatchError, a ValueError.
class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plug-in file that cannot be loaded, or a plug-in that broke the contract: sehost.PluginError, an
// OSError.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates sehost.PatchError and sehost.PluginError and translates the C++ exceptions into them; a
// sehost::HostError met outside a load (a pin that does not fit the call) is a PatchError.
void register_errors(pybind11::module_& module);

}  // namespace sepy
