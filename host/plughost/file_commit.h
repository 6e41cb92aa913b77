// All-or-nothing output, owned by plughost's own process. A run's files are written into private
// staging folders that mkdtemp makes (mode 0700, names nobody can plant in advance): one in the output
// folder, and one more on each other filesystem an output lands on (a folder below the output folder
// that is a mount point), made at the top of that filesystem's part of the way, so that every file moves
// into place by a rename. Once the run has ended cleanly the files are checked (each a plain file of its
// own, of the size the run said, opened without following links), flushed to the disk, and renamed into
// place together, each through a folder opened without following links, or none is; the folders they
// land in are flushed after. A failure at any point, the commit included, leaves every file that existed
// before exactly as it was and no staging folder behind, whatever the run left in it (folders, links,
// FIFOs); so does SIGINT, SIGTERM or SIGHUP once install_signal_cleanup() has run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plughost {

// A file of the run: its name in its staging folder, where it goes, and its length.
struct StagedFile {
    std::string staged;  // a plain name in the staging folder of `file` (FileCommit::staging_for)
    std::string file;    // relative to the output folder; may name folders below it
    uint64_t size = 0;   // in bytes, as the run that wrote it says
};

// A list of staged files as a child process answers it to plughost, and back: each file as "<staged
// name> <size> <length of its file name>\n<file name>". decode_staged throws std::runtime_error on a
// damaged answer; FileCommit::commit still checks every name and file it is given.
std::string encode_staged(const std::vector<StagedFile>& files);
std::vector<StagedFile> decode_staged(const std::string& text);

// Whether a staged name is one a run may use: a plain name in its folder (no "/", not "." or "..", no
// control characters, not hidden), so that it can only ever name a file inside the staging folder.
bool staged_name_allowed(const std::string& name);

class FileCommit {
public:
    // Opens the output folder (made, with missing parents, when needed) and makes the staging folder in
    // it; `files` (relative to the output folder) are the run's outputs as far as they are known before
    // it runs: each on another filesystem gets a staging folder there. InputError naming the folder when
    // one cannot be done.
    explicit FileCommit(const std::string& out_dir, const std::vector<std::string>& files = {});
    // Unless committed: removes the staging folders with what is in them, and the folders made.
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // The staging folder in the output folder, an absolute path: the run writes its files there, by
    // plain names, unless staging_for says otherwise.
    const std::string& staging() const { return m_stagings.front().path; }
    // The staging folder a file of the run is written into (absolute): the one on its filesystem.
    const std::string& staging_for(const std::string& file) const;
    // Every staging folder, the output folder's first: the only places the run writes to.
    std::vector<std::string> staging_folders() const;

    // Moves every file into place under the output folder. A folder on a file's way that is a link, a
    // name that is a folder, a staged name that is not plain, or a staged file that is not a plain file
    // of its own of the size given refuses the whole commit before anything moves. When one file cannot
    // be moved, the files moved before it are put back as they were (the earlier file restored, or the
    // new one removed) and an InputError names it.
    void commit(const std::vector<StagedFile>& files);

    // The path a file of the run is shown by: the output folder joined with its name.
    std::string shown_path(const std::string& file) const;

    // Installs handlers that remove the staging folders and the made folders of every FileCommit alive,
    // then end the process by the same signal.
    static void install_signal_cleanup();

private:
    struct Staging {
        std::string path;  // absolute
        int fd = -1;
    };

    std::string shown_error_path(const std::string& file) const;
    void open_folders(const std::vector<std::string>& files);
    void make_staging(const std::string& folder);
    void clean_up();

    std::string m_out_dir;
    int m_out_fd = -1;
    std::vector<Staging> m_stagings;             // [0] in the output folder
    std::map<std::string, size_t> m_staging_of;  // file -> index into m_stagings, where not 0
    std::vector<std::string> m_made_folders;     // absolute, in the order made
    bool m_committed = false;
};

}  // namespace plughost
