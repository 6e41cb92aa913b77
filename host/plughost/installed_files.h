// Where the files installed with plughost are for the running program: under the prefix it was
// installed into (found from /proc/self/exe, whatever prefix that was), or, for a plughost run from a
// build tree, in the source tree it was built from.
#pragma once

#include <optional>
#include <string>

namespace plughost {

// The installed documentation file `name` (e.g. "patch-format.md"): <prefix>/<docdir>/<name> when it is
// there, else the source tree's docs/<name>, else the installed place (for a message that names it).
std::string installed_document(const std::string& name);

// The installed module template folder (<prefix>/share/se_sdk2/templates/module), or the source tree's
// templates/module; none when neither is there.
std::optional<std::string> installed_template();

}  // namespace plughost
