#include "file_commit.h"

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
#include <unistd.h>

#include "plughost_child/errors.h"

namespace fs = std::filesystem;

namespace plughost {

std::string encode_staged(const std::vector<StagedFile>& files) {
    std::string text;
    for (const StagedFile& file : files)
        text += file.staged + ' ' + std::to_string(file.file.size()) + '\n' + file.file;
    return text;
}

std::vector<StagedFile> decode_staged(const std::string& text) {
    std::vector<StagedFile> files;
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const size_t newline = text.find('\n', at);
        if (space == std::string::npos || newline == std::string::npos || newline < space)
            throw std::runtime_error("the child's list of files is damaged");
        const size_t length = std::strtoull(text.c_str() + space + 1, nullptr, 10);
        if (length > text.size() - newline - 1) throw std::runtime_error("the child's list of files is damaged");
        files.push_back({text.substr(at, space - at), text.substr(newline + 1, length)});
        at = newline + 1 + length;
    }
    return files;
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

// Removes the files of a staging folder and the folder, with system calls alone (a signal handler
// uses it). The staging folder holds plain files only.
void remove_staging(const char* path) {
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                const char* name = entry->d_name;
                if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                    unlinkat(folder, name, 0);
                at += entry->d_reclen;
            }
        }
        close(folder);
    }
    rmdir(path);
}

extern "C" void remove_staging_and_die(int signal) {
    // Staging folders first, then made folders from the deepest (the last made).
    for (size_t i = 0; i < g_count; ++i)
        if (g_entries[i].staging) remove_staging(g_entries[i].path);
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

FileCommit::FileCommit(const std::string& out_dir) : m_out_dir(out_dir) {
    try {
        open_folders();
    } catch (...) {
        clean_up();
        throw;
    }
}

void FileCommit::open_folders() {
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
            throw InputError(out_dir, "", "cannot create the output folder: " + std::string(std::strerror(errno)));
        m_made_folders.push_back(it->string());
        list_for_cleanup(it->string(), false);
    }
    m_out_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_out_fd < 0)
        throw InputError(out_dir, "", "cannot use the output folder: " + std::string(std::strerror(errno)));
    std::string pattern = (folder / ".plughost-XXXXXX").string();
    {
        SignalsBlocked blocked;  // made and listed together, so that a signal never leaves it behind
        if (mkdtemp(pattern.data()) == nullptr)
            throw InputError(out_dir, "", "cannot write in the output folder: " + std::string(std::strerror(errno)));
        list_for_cleanup(pattern, true);
    }
    m_staging = pattern;
    m_staging_fd =
        openat(m_out_fd, fs::path(pattern).filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_staging_fd < 0)
        throw InputError(out_dir, "", "cannot use the output folder: " + std::string(std::strerror(errno)));
}

FileCommit::~FileCommit() { clean_up(); }

void FileCommit::clean_up() {
    if (!m_staging.empty()) {
        remove_staging(m_staging.c_str());
        unlist(m_staging);
    }
    for (auto folder = m_made_folders.rbegin(); folder != m_made_folders.rend(); ++folder) {
        if (!m_committed) rmdir(folder->c_str());
        unlist(*folder);
    }
    m_staging.clear();
    m_made_folders.clear();
    if (m_staging_fd >= 0) close(m_staging_fd);
    if (m_out_fd >= 0) close(m_out_fd);
    m_staging_fd = m_out_fd = -1;
}

std::string FileCommit::shown_path(const std::string& file) const { return (fs::path(m_out_dir) / file).string(); }

void FileCommit::commit(const std::vector<StagedFile>& files) {
    struct Target {
        const StagedFile* file;
        Fd folder;
        std::string name;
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

    // Every file's folder is found (or made) and checked before anything moves.
    for (const StagedFile& file : files) {
        const std::vector<std::string> parts = name_parts(file.file);
        if (parts.empty()) {
            remove_made();
            throw InputError(shown_path(file.file), "", "an output name must name a file inside the output folder");
        }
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
                                               : std::strerror(errno);
                remove_made();
                throw InputError(shown_path(walked), "", "cannot write a file in it: " + reason);
            }
            folder = Fd(next);
        }
        struct stat existing;
        if (fstatat(folder.get(), parts.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(existing.st_mode)) {
            remove_made();
            throw InputError(shown_path(file.file), "", "cannot write the file: a folder has that name");
        }
        targets.push_back({&file, std::move(folder), parts.back()});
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
                renameat(m_staging_fd, it->kept.c_str(), target.folder.get(), target.name.c_str());
            }
        }
        remove_made();
    };
    for (const Target& target : targets) {
        // The earlier file is kept by a second name (a hard link, so that its name never goes missing;
        // moved aside where links are refused) until every file is in place.
        std::string kept;
        struct stat existing;
        if (fstatat(target.folder.get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            kept = "kept-" + std::to_string(done.size());
            if (linkat(target.folder.get(), target.name.c_str(), m_staging_fd, kept.c_str(), 0) != 0 &&
                renameat(target.folder.get(), target.name.c_str(), m_staging_fd, kept.c_str()) != 0) {
                const std::string reason = std::strerror(errno);
                undo();
                throw InputError(shown_path(target.file->file), "",
                                 "cannot write the file: cannot keep the file there before: " + reason);
            }
        }
        if (renameat(m_staging_fd, target.file->staged.c_str(), target.folder.get(), target.name.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            if (!kept.empty()) {
                // Back from where it was kept, if it was moved rather than linked.
                if (fstatat(target.folder.get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
                    renameat(m_staging_fd, kept.c_str(), target.folder.get(), target.name.c_str());
                }
            }
            undo();
            throw InputError(shown_path(target.file->file), "", "cannot write the file: " + reason);
        }
        done.push_back({&target, kept});
    }
    m_committed = true;
}

}  // namespace plughost
