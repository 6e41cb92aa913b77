#include "installed_files.h"

#include <unistd.h>

#include <filesystem>

namespace plughost {
namespace {

namespace fs = std::filesystem;

// The prefix the running program lies under: the folder above its bin/ folder.
std::optional<fs::path> running_prefix() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::nullopt;
    path[length] = '\0';
    return fs::path(path).parent_path().parent_path();
}

// The installed file when it is there, else the source tree's, else the installed place.
fs::path first_there(const std::string& installed_relative, const fs::path& in_source) {
    const std::optional<fs::path> prefix = running_prefix();
    const fs::path installed = (prefix ? *prefix : fs::path(SE_INSTALL_PREFIX)) / installed_relative;
    std::error_code ignored;
    if (fs::exists(installed, ignored)) return installed;
    if (fs::exists(in_source, ignored)) return in_source;
    return installed;
}

}  // namespace

std::string installed_document(const std::string& name) {
    return first_there(std::string(SE_INSTALL_DOCDIR) + "/" + name, fs::path(SE_SOURCE_DIR) / "docs" / name)
        .lexically_normal()
        .string();
}

std::optional<std::string> installed_template() {
    const fs::path found = first_there(std::string(SE_INSTALL_DATADIR) + "/se_sdk2/templates/module",
                                       fs::path(SE_SOURCE_DIR) / "templates/module");
    std::error_code ignored;
    if (!fs::is_directory(found, ignored)) return std::nullopt;
    return found.lexically_normal().string();
}

}  // namespace plughost
