// Finding and loading plug-in files, where a patch, the command line or a Python caller names them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace sepatch {

// Folders in which a plug-in named by a relative path is looked for, in order: `base` (the patch
// file's folder, or "." on the command line), the --plugins folders, then the plug-in folder of the
// build tree that holds this program (bin/../plugins).
std::vector<std::string> plugin_folders(const std::string& base, const std::vector<std::string>& extra);

// The first folder/name that is an existing file (or `name` itself when it is absolute and exists).
std::optional<std::string> find_in_folders(const std::string& name, const std::vector<std::string>& folders);

// Loads a plug-in file; a file that is not a loadable plug-in becomes an PatchError at
// `error_file`:`error_place`.
std::shared_ptr<sehost::PluginLibrary> load_plugin(const std::string& path, const std::string& error_file,
                                                   const std::string& error_place);

}  // namespace sepatch
