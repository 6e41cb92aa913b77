// All-or-nothing output: every file is written under a temporary name in its own folder
// ("<dir>/.<name>.plughost-<pid>.tmp") and renamed into place only when all of them are complete. A
// failure at any point, the commit included, leaves every file that existed before exactly as it was
// and no temporary behind; so does SIGINT, SIGTERM or SIGHUP once install_signal_cleanup() has run.
#pragma once

#include <string>
#include <vector>

namespace plughost {

class FileCommit {
public:
    FileCommit() = default;
    // Unless committed: removes every temporary, and the folders stage() made when they are empty.
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Creates the file's folder when needed (InputError when it cannot) and answers the temporary path
    // to write instead of `path`.
    std::string stage(const std::string& path);
    // Renames every staged file into place. When one cannot be, the files renamed before it are put
    // back as they were (the earlier file restored, or the new one removed) and an InputError names it.
    void commit();

    // Installs handlers that remove the staged temporaries and made folders of every FileCommit alive,
    // then end the process by the same signal.
    static void install_signal_cleanup();

private:
    struct Staged {
        std::string temporary;
        std::string final_path;
    };
    std::vector<Staged> m_staged;
    std::vector<std::string> m_made_folders;  // in the order made
    bool m_committed = false;
};

}  // namespace plughost
