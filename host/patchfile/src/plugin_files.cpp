#include "sepatch/plugin_files.h"

#include <filesystem>
#include <system_error>

#include "sepatch/patch_error.h"

namespace fs = std::filesystem;

namespace sepatch {
namespace {

// The folder of the running executable, or empty when the platform does not say.
fs::path program_folder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

}  // namespace

std::vector<std::string> plugin_folders(const std::string& base, const std::vector<std::string>& extra) {
    std::vector<std::string> folders{base.empty() ? "." : base};
    folders.insert(folders.end(), extra.begin(), extra.end());
    const fs::path program = program_folder();
    if (!program.empty()) {
        std::error_code error;
        const fs::path built = fs::weakly_canonical(program / ".." / "plugins", error);
        if (!error && fs::is_directory(built, error)) folders.push_back(built.string());
    }
    return folders;
}

std::optional<std::string> find_in_folders(const std::string& name, const std::vector<std::string>& folders) {
    std::error_code error;
    const fs::path given(name);
    if (given.is_absolute()) {
        if (fs::is_regular_file(given, error)) return name;
        return std::nullopt;
    }
    for (const std::string& folder : folders) {
        const fs::path candidate = fs::path(folder) / given;
        // Kept with its folder ("./x.sem", not "x.sem"): a bare file name would send the loader
        // searching the system's library path instead.
        if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
    return std::nullopt;
}

std::shared_ptr<sehost::PluginLibrary> load_plugin(const std::string& path, const std::string& error_file,
                                                   const std::string& error_place) {
    try {
        return sehost::PluginLibrary::Load(path);
    } catch (const sehost::HostError& e) {
        throw PatchError(error_file, error_place, e.what());
    }
}

}  // namespace sepatch
