// The platform's dynamic loader, reduced to what the host needs. Failures answer null and leave the
// reason in `reason`.
//
// On ELF systems a plug-in file is never mapped where it lies: it is copied into memory of this process
// (a sealed memfd, or where there is none an unlinked temporary file), the copy is checked
// (PluginImageDefect) and loaded. Replacing, truncating or rebuilding the file on disk then never reaches
// a loaded plug-in, and a file cut short is refused instead of faulting the process when a page past its
// end is touched.
#pragma once

#include <optional>
#include <string>

namespace sehost {
namespace loader {

struct Loaded {
    void* handle = nullptr;
    int copy = -1;  // the private copy's descriptor while the plug-in is loaded; -1 where there is none
    bool memfd = false;
};

// Loads the file at `path`; a null handle and the reason when it cannot: the file cannot be read, it is
// no plug-in for this host (what it is instead), no private copy can be made, or the platform's loader
// refuses it (its own reason).
Loaded Open(const std::string& path, std::string& reason);
void* Symbol(void* handle, const char* name, std::string& reason);
void Close(const Loaded& loaded);

// The file behind `path` as the system knows it (device and file number), or none where the platform
// does not say: two names of one file answer the same identity.
std::optional<std::string> FileIdentity(const std::string& path);
// Whether the file at `path` holds exactly the bytes that `loaded` was loaded from (false when in doubt).
bool SameContent(const Loaded& loaded, const std::string& path);

}  // namespace loader
}  // namespace sehost
