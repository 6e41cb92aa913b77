// Plug-in files as Python sees them: sehost.load and the Plugin, Module and Pin classes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "secontract/metadata.h"
#include "sehost/host.h"

namespace sepy {

// Folders in which a plug-in file named by a relative path is looked for after the working folder:
// sehost.plugin_dirs, which the package starts with its own plug-in folder or the build tree's.
std::vector<std::string> plugin_dirs();

// Finds and loads a plug-in file; PluginError (with the message plughost prints) when it cannot.
// `reload`: a new load of the file as it is now, with plug-in-wide state of its own, even when its bytes
// have not changed (without it, an unchanged file shares the live load and a changed one loads anew).
std::shared_ptr<sehost::PluginLibrary> load_library(const std::string& name, bool reload = false);

// The module of a plug-in chosen by index, name or id, as a patch file's "module" chooses it.
const sehost::ModuleInfo& choose_module(const sehost::PluginLibrary& library, const pybind11::object& which);

// sehost.Pin and sehost.Module: a description with what the plug-in's contract file (format 3) says it
// means, when it says anything.
struct PinView {
    sehost::PinInfo info;
    std::optional<secontract::PinMetadata> metadata;
};
struct ModuleView {
    sehost::ModuleInfo info;
    secontract::ModuleMetadata metadata;
};

// The module's metadata from the contract file beside its plug-in file; none (the pin table alone) when
// the plug-in has no contract file, an older one, or one that cannot be read (plughost validate says why).
secontract::ModuleMetadata module_metadata(const sehost::PluginLibrary& library, const sehost::ModuleInfo& module);

void bind_plugins(pybind11::module_& module);

}  // namespace sepy
