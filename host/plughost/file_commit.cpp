#include "file_commit.h"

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
    if (error) throw std::runtime_error("cannot create the folder " + folder.string() + ": " + error.message());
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
            throw std::runtime_error("cannot write " + staged.final_path + ": it is a folder");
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
            throw std::runtime_error("cannot write " + staged.final_path + ": " + error.message());
        }
        renamed.push_back(staged.final_path);
    }
    m_staged.clear();
}

}  // namespace plughost
