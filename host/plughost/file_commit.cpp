#include "file_commit.h"

#include "errors.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace plughost {

FileCommit::~FileCommit() {
    for (const Staged& staged : m_staged) {
        std::error_code ignored;
        fs::remove(staged.temporary, ignored);
    }
}

std::string FileCommit::stage(const std::string& path) {
    const fs::path final_path(path);
    const fs::path folder = final_path.parent_path();
    std::error_code error;
    if (!folder.empty()) fs::create_directories(folder, error);
    if (error) throw InputError(path, "", "cannot create its folder: " + error.message());
    const fs::path temporary =
        folder / ("." + final_path.filename().string() + ".plughost-" + std::to_string(getpid()) + ".tmp");
    m_staged.push_back({temporary.string(), path});
    return temporary.string();
}

void FileCommit::commit() {
    // The faults that can be seen beforehand are checked before anything is renamed.
    for (const Staged& staged : m_staged) {
        std::error_code error;
        if (fs::is_directory(staged.final_path, error))
            throw InputError(staged.final_path, "", "cannot write the file: a folder has that name");
    }
    std::vector<std::string> renamed;
    for (const Staged& staged : m_staged) {
        std::error_code error;
        fs::rename(staged.temporary, staged.final_path, error);
        if (error) {
            for (const std::string& done : renamed) {
                std::error_code ignored;
                fs::remove(done, ignored);
            }
            throw InputError(staged.final_path, "", "cannot write the file: " + error.message());
        }
        renamed.push_back(staged.final_path);
    }
    m_staged.clear();
}

}  // namespace plughost
