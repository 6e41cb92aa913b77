#include "file_commit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "plughost_child/errors.h"
#include "sepatch/text.h"

namespace fs = std::filesystem;

namespace plughost {

std::string encode_staged(const std::vector<StagedFile>& files) {
    std::string text;
    for (const StagedFile& file : files)
        text +=
            file.staged + ' ' + std::to_string(file.size) + ' ' + std::to_string(file.file.size()) + '\n' + file.file;
    return text;
}

namespace {

// A decimal number at `at` up to `end` (exclusive), digits only; false when there is none or it is too large.
bool read_count(const std::string& text, size_t at, size_t end, uint64_t& value) {
    if (at >= end || end - at > 19) return false;
    value = 0;
    for (size_t i = at; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return true;
}

}  // namespace

std::vector<StagedFile> decode_staged(const std::string& text) {
    std::vector<StagedFile> files;
    size_t at = 0;
    while (at < text.size()) {
        const size_t newline = text.find('\n', at);
        const size_t first = text.find(' ', at);
        const size_t second = first == std::string::npos ? std::string::npos : text.find(' ', first + 1);
        uint64_t size = 0, length = 0;
        if (newline == std::string::npos || second == std::string::npos || second > newline ||
            !read_count(text, first + 1, second, size) || !read_count(text, second + 1, newline, length) ||
            length > text.size() - newline - 1)
            throw std::runtime_error("the child's list of files is damaged");
        files.push_back({text.substr(at, first - at), text.substr(newline + 1, length), size});
        at = newline + 1 + length;
    }
    return files;
}

bool staged_name_allowed(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

namespace {

// Paths the signal handler removes: staging folders (their files, then the folder) and made folders
// (rmdir). Changed only with the handled signals blocked, so the handler never sees it half-changed;
// the strings are owned here and never freed while listed.
struct CleanupEntry {
    char* path;
    bool staging;
};
CleanupEntry* g_entries = nullptr;
volatile size_t g_count = 0;
size_t g_capacity = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the handled signals for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kCleanupSignals) sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t m_previous;
};

void list_for_cleanup(const std::string& path, bool staging) {
    SignalsBlocked blocked;
    if (g_count == g_capacity) {
        const size_t capacity = g_capacity ? 2 * g_capacity : 16;
        auto* grown = new CleanupEntry[capacity];
        for (size_t i = 0; i < g_count; ++i) grown[i] = g_entries[i];
        delete[] g_entries;
        g_entries = grown;
        g_capacity = capacity;
    }
    g_entries[g_count] = {strdup(path.c_str()), staging};
    g_count = g_count + 1;
}

void unlist(const std::string& path) {
    SignalsBlocked blocked;
    for (size_t i = 0; i < g_count; ++i) {
        if (path == g_entries[i].path) {
            free(g_entries[i].path);
            for (size_t j = i + 1; j < g_count; ++j) g_entries[j - 1] = g_entries[j];
            g_count = g_count - 1;
            return;
        }
    }
}

// Empties what it can of the folder open at `folder`: every entry that is not a folder is unlinked (a
// link, a FIFO or a socket as itself, never what it points at), every empty folder removed. Answers an
// open sub-folder that is not empty (-1 when there is none) and whether anything was removed. System
// calls alone: a signal handler uses it.
int empty_folder(int folder, bool& removed) {
    int deeper = -1;
    for (bool again = true; again;) {
        again = false;
        lseek(folder, 0, SEEK_SET);
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (unlinkat(folder, name, 0) == 0 || unlinkat(folder, name, AT_REMOVEDIR) == 0) {
                    removed = again = true;
                    continue;
                }
                if (deeper >= 0 || (errno != ENOTEMPTY && errno != EEXIST && errno != EACCES)) continue;
                constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
                deeper = openat(folder, name, kFlags);
                if (deeper < 0 && errno == EACCES && fchmodat(folder, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
                    deeper = openat(folder, name, kFlags);
                // A folder the run made unwritable is made writable: it is removed whole either way.
                if (deeper >= 0) fchmod(deeper, 0700);
            }
        }
        if (deeper >= 0) break;
    }
    return deeper;
}

// Removes a folder and everything in it without following links. Each pass walks down from the top,
// emptying each folder on its way, to one that holds no folder it could not remove; so each pass
// removes at least one folder, and memory stays the same however deep the folders go. System calls
// alone: a signal handler uses it.
void remove_tree(const char* path) {
    for (;;) {
        int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) return;
        bool removed = false;
        for (int deeper; (deeper = empty_folder(folder, removed)) >= 0;) {
            close(folder);
            folder = deeper;
        }
        close(folder);
        if (rmdir(path) == 0 || !removed) return;
    }
}

extern "C" void remove_staging_and_die(int signal) {
    // Staging folders first, then made folders from the deepest (the last made).
    for (size_t i = 0; i < g_count; ++i)
        if (g_entries[i].staging) remove_tree(g_entries[i].path);
    for (size_t i = g_count; i-- > 0;)
        if (!g_entries[i].staging) rmdir(g_entries[i].path);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The parts of a file's name relative to the output folder; empty when it would leave the folder.
std::vector<std::string> name_parts(const std::string& file) {
    std::vector<std::string> parts;
    if (file.empty() || file[0] == '/') return {};
    size_t start = 0;
    while (start <= file.size()) {
        size_t end = file.find('/', start);
        if (end == std::string::npos) end = file.size();
        const std::string part = file.substr(start, end - start);
        if (part == "." || part == ".." || part.empty()) return {};
        parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The mount a folder open at `fd` belongs to: a rename works only within one. The mount's id where the
// kernel tells it (two mounts of one filesystem refuse renames between them too), its device otherwise.
uint64_t mount_of(int fd) {
    struct statx info {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID))
        return info.stx_mnt_id;
    struct stat fallback {};
    fstat(fd, &fallback);
    return (uint64_t{1} << 63) | static_cast<uint64_t>(fallback.st_dev);
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

void FileCommit::install_signal_cleanup() {
    for (int signal : kCleanupSignals) {
        struct sigaction action {};
        action.sa_handler = remove_staging_and_die;
        sigemptyset(&action.sa_mask);
        for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

FileCommit::FileCommit(const std::string& out_dir, const std::vector<std::string>& files) : m_out_dir(out_dir) {
    try {
        open_folders(files);
    } catch (...) {
        clean_up();
        throw;
    }
}

void FileCommit::open_folders(const std::vector<std::string>& files) {
    const std::string& out_dir = m_out_dir;
    // Made one level at a time, so that each folder made can be removed again on failure.
    std::vector<fs::path> missing;
    std::error_code error;
    const fs::path folder = fs::absolute(out_dir.empty() ? "." : out_dir, error);
    for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
            throw InputError(out_dir, "", "cannot create the output folder: " + error_text(errno));
        m_made_folders.push_back(it->string());
        list_for_cleanup(it->string(), false);
    }
    m_out_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_out_fd < 0) throw InputError(out_dir, "", "cannot use the output folder: " + error_text(errno));
    make_staging(folder.string());

    // A file whose way crosses into another mount is staged at the top of that mount's part of the way.
    // The way is followed only as far as it exists and only through folders that are not links: the
    // commit refuses a link on the way, and makes the missing folders on the mount they start from.
    std::map<uint64_t, size_t> staging_by_mount{{mount_of(m_out_fd), 0}};
    for (const std::string& file : files) {
        std::vector<std::string> parts = name_parts(file);
        if (parts.size() < 2) continue;
        parts.pop_back();
        Fd at(fcntl(m_out_fd, F_DUPFD_CLOEXEC, 3));
        size_t staging = 0;
        fs::path walked = folder;
        for (const std::string& part : parts) {
            Fd next(openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) break;
            walked /= part;
            const uint64_t mount = mount_of(next.get());
            const auto [found, fresh] = staging_by_mount.emplace(mount, m_stagings.size());
            if (fresh) make_staging(walked.string());
            staging = found->second;
            at = std::move(next);
        }
        if (staging != 0) m_staging_of[file] = staging;
    }
}

void FileCommit::make_staging(const std::string& folder) {
    std::string pattern = (fs::path(folder) / ".plughost-XXXXXX").string();
    {
        SignalsBlocked blocked;  // made and listed together, so that a signal never leaves it behind
        if (mkdtemp(pattern.data()) == nullptr)
            throw InputError(sepatch::show_text(folder), "", "cannot write in the output folder: " + error_text(errno));
        list_for_cleanup(pattern, true);
    }
    m_stagings.push_back({pattern, -1});
    m_stagings.back().fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_stagings.back().fd < 0)
        throw InputError(sepatch::show_text(folder), "", "cannot use the output folder: " + error_text(errno));
}

FileCommit::~FileCommit() { clean_up(); }

void FileCommit::clean_up() {
    for (Staging& staging : m_stagings) {
        remove_tree(staging.path.c_str());
        unlist(staging.path);
        if (staging.fd >= 0) close(staging.fd);
    }
    for (auto folder = m_made_folders.rbegin(); folder != m_made_folders.rend(); ++folder) {
        if (!m_committed) rmdir(folder->c_str());
        unlist(*folder);
    }
    m_stagings.clear();
    m_made_folders.clear();
    if (m_out_fd >= 0) close(m_out_fd);
    m_out_fd = -1;
}

const std::string& FileCommit::staging_for(const std::string& file) const {
    const auto found = m_staging_of.find(file);
    return m_stagings[found == m_staging_of.end() ? 0 : found->second].path;
}

std::vector<std::string> FileCommit::staging_folders() const {
    std::vector<std::string> folders;
    for (const Staging& staging : m_stagings) folders.push_back(staging.path);
    return folders;
}

std::string FileCommit::shown_path(const std::string& file) const { return (fs::path(m_out_dir) / file).string(); }

// Names come from the patch: an error shows them escaped, on one line.
std::string FileCommit::shown_error_path(const std::string& file) const { return sepatch::show_text(shown_path(file)); }

void FileCommit::commit(const std::vector<StagedFile>& files) {
    struct Target {
        const StagedFile* file;
        Fd folder;
        std::string name;
        int staging_fd;      // the staging folder on the target's mount: the staged file, the kept copy
        Fd content;          // the staged file, open
        struct stat staged;  // and what it was when checked
    };
    struct MadeFolder {
        Fd parent;
        std::string name;
    };
    std::vector<Target> targets;
    std::vector<MadeFolder> made;  // folders made for the files, in the order made
    const auto remove_made = [&]() {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
    };
    const auto refuse = [&](const std::string& file, const std::string& what) {
        remove_made();
        throw InputError(shown_error_path(file), "", what);
    };

    // Every file's folder is found (or made) and every staged file checked and flushed to the disk before
    // anything moves.
    std::vector<std::string> seen;
    for (const StagedFile& file : files) {
        const std::vector<std::string> parts = name_parts(file.file);
        if (parts.empty()) refuse(file.file, "an output name must name a file inside the output folder");
        std::string normal;
        for (const std::string& part : parts) normal += (normal.empty() ? "" : "/") + part;
        if (std::find(seen.begin(), seen.end(), normal) != seen.end()) refuse(file.file, "the file is written twice");
        seen.push_back(normal);
        if (!staged_name_allowed(file.staged))
            refuse(file.file, "cannot write the file: the run staged it under a name that is not plain");
        Fd folder(fcntl(m_out_fd, F_DUPFD_CLOEXEC, 3));
        std::string walked;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            walked += (walked.empty() ? "" : "/") + parts[i];
            const char* part = parts[i].c_str();
            constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int next = openat(folder.get(), part, kFlags);
            if (next < 0 && errno == ENOENT && mkdirat(folder.get(), part, 0777) == 0) {
                made.push_back({Fd(fcntl(folder.get(), F_DUPFD_CLOEXEC, 3)), parts[i]});
                next = openat(folder.get(), part, kFlags);
            }
            if (next < 0) {
                const std::string reason = errno == ELOOP || errno == ENOTDIR
                                               ? "it is a link or not a folder, and output goes into folders only"
                                               : error_text(errno);
                refuse(walked, "cannot write a file in it: " + reason);
            }
            folder = Fd(next);
        }
        struct stat existing;
        if (fstatat(folder.get(), parts.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(existing.st_mode))
            refuse(file.file, "cannot write the file: a folder has that name");

        const auto staging_at = m_staging_of.find(file.file);
        const Staging& staging = m_stagings[staging_at == m_staging_of.end() ? 0 : staging_at->second];
        // Opened without following a link and without waiting on a FIFO: only a plain file the run wrote
        // itself, complete, moves into place.
        Fd content(openat(staging.fd, file.staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (content.get() < 0)
            refuse(file.file, errno == ELOOP
                                  ? "cannot write the file: the run's file is a link, not a plain file"
                                  : "cannot write the file: the run's file is missing (" + error_text(errno) + ")");
        struct stat staged;
        if (fstat(content.get(), &staged) != 0 || !S_ISREG(staged.st_mode) || staged.st_nlink != 1)
            refuse(file.file, "cannot write the file: the run's file is not a plain file of its own");
        if (static_cast<uint64_t>(staged.st_size) != file.size)
            refuse(file.file, "cannot write the file: the run's file holds " + std::to_string(staged.st_size) +
                                  " bytes, not the " + std::to_string(file.size) + " it wrote");
        if (fsync(content.get()) != 0 && errno != EINVAL)
            refuse(file.file, "cannot write the file: " + error_text(errno));
        targets.push_back({&file, std::move(folder), parts.back(), staging.fd, std::move(content), staged});
    }

    // A signal now would find files half moved: it waits until they are all in place or all back.
    SignalsBlocked blocked;
    struct Done {
        const Target* target;
        std::string kept;  // the earlier file's name in the staging folder; empty: there was none
    };
    std::vector<Done> done;
    const auto undo = [&]() {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const Target& target = *it->target;
            if (it->kept.empty()) {
                unlinkat(target.folder.get(), target.name.c_str(), 0);
            } else {
                renameat(target.staging_fd, it->kept.c_str(), target.folder.get(), target.name.c_str());
            }
        }
        remove_made();
    };
    const auto fail = [&](const Target& target, const std::string& reason) {
        undo();
        throw InputError(shown_error_path(target.file->file), "", "cannot write the file: " + reason);
    };
    for (const Target& target : targets) {
        // The earlier file is kept by a second name (a hard link, so that its name never goes missing;
        // moved aside where links are refused) until every file is in place. Kept names are hidden ones,
        // which no staged name is.
        std::string kept;
        struct stat existing;
        if (fstatat(target.folder.get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            kept = ".kept-" + std::to_string(done.size());
            if (linkat(target.folder.get(), target.name.c_str(), target.staging_fd, kept.c_str(), 0) != 0 &&
                renameat(target.folder.get(), target.name.c_str(), target.staging_fd, kept.c_str()) != 0)
                fail(target, "cannot keep the file there before: " + error_text(errno));
        }
        if (renameat(target.staging_fd, target.file->staged.c_str(), target.folder.get(), target.name.c_str()) != 0) {
            const std::string reason = error_text(errno);
            // Back from where it was kept, if it was moved rather than linked.
            if (!kept.empty() && fstatat(target.folder.get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
                renameat(target.staging_fd, kept.c_str(), target.folder.get(), target.name.c_str());
            fail(target, reason);
        }
        done.push_back({&target, kept});
        // What now bears the name is the file checked, not one put in its place since.
        struct stat placed;
        if (fstatat(target.folder.get(), target.name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
            placed.st_ino != target.staged.st_ino || placed.st_dev != target.staged.st_dev)
            fail(target, "the run's file changed while it was moved");
    }
    // The renames reach the disk with the folders that hold them: a power cut after "wrote" leaves the
    // new files or the earlier ones, never empty ones.
    const auto flush = [](int folder) { return fsync(folder) == 0 || errno == EINVAL || errno == EROFS; };
    for (const MadeFolder& folder : made)
        if (!flush(folder.parent.get())) fail(targets.front(), "cannot flush its folder: " + error_text(errno));
    for (const Target& target : targets)
        if (!flush(target.folder.get())) fail(target, "cannot flush its folder: " + error_text(errno));
    m_committed = true;
}

}  // namespace plughost
