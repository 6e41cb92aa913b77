// All-or-nothing output, owned by plughost's own process. A run's files are written into a private
// staging folder that mkdtemp makes inside the output folder (mode 0700, a name nobody can plant in
// advance); once the run has ended cleanly they are renamed into place together, each through a
// folder opened without following links, or none is. A failure at any point, the commit included,
// leaves every file that existed before exactly as it was and no staging folder behind; so does
// SIGINT, SIGTERM or SIGHUP once install_signal_cleanup() has run.
#pragma once

#include <string>
#include <vector>

namespace plughost {

// A file of the run: its name in the staging folder, and where it goes.
struct StagedFile {
    std::string staged;  // a plain name in the staging folder
    std::string file;    // relative to the output folder; may name folders below it
};

// A list of staged files as a child process answers it to plughost, and back: each file as "<staged
// name> <length of its file name>\n<file name>". decode_staged throws std::runtime_error on a damaged
// answer; FileCommit::commit still checks every name it is given.
std::string encode_staged(const std::vector<StagedFile>& files);
std::vector<StagedFile> decode_staged(const std::string& text);

class FileCommit {
public:
    // Opens the output folder (made, with missing parents, when needed) and makes the staging folder in
    // it. InputError naming the folder when either cannot be done.
    explicit FileCommit(const std::string& out_dir);
    // Unless committed: removes the staging folder with what is in it, and the folders made.
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // The staging folder's absolute path: the run writes its files there, by plain names.
    const std::string& staging() const { return m_staging; }
    // Moves every file into place under the output folder. A folder on a file's way that is a link, or
    // a name that is a folder, refuses the whole commit before anything moves. When one file cannot be
    // moved, the files moved before it are put back as they were (the earlier file restored, or the new
    // one removed) and an InputError names it.
    void commit(const std::vector<StagedFile>& files);

    // The path a file of the run is shown by: the output folder joined with its name.
    std::string shown_path(const std::string& file) const;

    // Installs handlers that remove the staging folder and the made folders of every FileCommit alive,
    // then end the process by the same signal.
    static void install_signal_cleanup();

private:
    void open_folders();
    void clean_up();

    std::string m_out_dir;
    int m_out_fd = -1;
    std::string m_staging;
    int m_staging_fd = -1;
    std::vector<std::string> m_made_folders;  // absolute, in the order made
    bool m_committed = false;
};

}  // namespace plughost
