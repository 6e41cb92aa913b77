// Plug-in files as Python sees them: sehost.load and the Plugin, Module and Pin classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "sehost/host.h"

namespace sepy {

// Folders in which a plug-in file named by a relative path is looked for after the working folder:
// sehost.plugin_dirs, which the package starts with its own plug-in folder or the build tree's.
std::vector<std::string> plugin_dirs();

// Finds and loads a plug-in file; PluginError (with the message plughost prints) when it cannot.
std::shared_ptr<sehost::PluginLibrary> load_library(const std::string& name);

// The module of a plug-in chosen by index, name or id, as a patch file's "module" chooses it.
const sehost::ModuleInfo& choose_module(const sehost::PluginLibrary& library, const pybind11::object& which);

void bind_plugins(pybind11::module_& module);

}  // namespace sepy
