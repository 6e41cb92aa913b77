#include "file_commit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"

namespace fs = std::filesystem;

namespace plughost {
namespace {

// Paths the signal handler removes: temporaries (unlink) and made folders (rmdir). Changed only with
// the handled signals blocked, so the handler never sees it half-changed; the strings are owned here
// and never freed while listed.
struct CleanupEntry {
    char* path;
    bool folder;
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

void list_for_cleanup(const std::string& path, bool folder) {
    SignalsBlocked blocked;
    if (g_count == g_capacity) {
        const size_t capacity = g_capacity ? 2 * g_capacity : 16;
        auto* grown = new CleanupEntry[capacity];
        for (size_t i = 0; i < g_count; ++i) grown[i] = g_entries[i];
        delete[] g_entries;
        g_entries = grown;
        g_capacity = capacity;
    }
    g_entries[g_count] = {strdup(path.c_str()), folder};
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

extern "C" void remove_temporaries_and_die(int signal) {
    // Temporaries first, then folders from the deepest (the last made).
    for (size_t i = 0; i < g_count; ++i)
        if (!g_entries[i].folder) unlink(g_entries[i].path);
    for (size_t i = g_count; i-- > 0;)
        if (g_entries[i].folder) rmdir(g_entries[i].path);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

std::string backup_name(const std::string& path) {
    const fs::path final_path(path);
    return (final_path.parent_path() /
            ("." + final_path.filename().string() + ".plughost-" + std::to_string(getpid()) + ".keep"))
        .string();
}

// A second name for the file at `path` (a hard link; a copy where links are refused), so that the
// file can be put back after something else was renamed over it.
bool keep_copy(const std::string& path, const std::string& backup) {
    if (link(path.c_str(), backup.c_str()) == 0) return true;
    std::error_code error;
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, error);
    return !error;
}

}  // namespace

void FileCommit::install_signal_cleanup() {
    for (int signal : kCleanupSignals) {
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_die;
        sigemptyset(&action.sa_mask);
        for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

FileCommit::~FileCommit() {
    for (const Staged& staged : m_staged) {
        unlink(staged.temporary.c_str());
        unlist(staged.temporary);
    }
    for (auto folder = m_made_folders.rbegin(); folder != m_made_folders.rend(); ++folder) {
        if (!m_committed) rmdir(folder->c_str());
        unlist(*folder);
    }
}

std::string FileCommit::stage(const std::string& path) {
    const fs::path final_path(path);
    const fs::path folder = final_path.parent_path();
    // Made one level at a time, so that each folder made can be removed again on failure.
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
            throw InputError(path, "", "cannot create its folder: " + std::string(std::strerror(errno)));
        m_made_folders.push_back(it->string());
        list_for_cleanup(it->string(), true);
    }
    const fs::path temporary =
        folder / ("." + final_path.filename().string() + ".plughost-" + std::to_string(getpid()) + ".tmp");
    list_for_cleanup(temporary.string(), false);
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
    // A signal now would find files half renamed: it waits until they are all in place or all back.
    SignalsBlocked blocked;
    struct Done {
        const Staged* staged;
        std::string backup;  // empty: there was no file before
    };
    std::vector<Done> done;
    const auto undo = [&]() {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->backup.empty()) {
                unlink(it->staged->final_path.c_str());
            } else {
                rename(it->backup.c_str(), it->staged->final_path.c_str());
            }
        }
    };
    for (const Staged& staged : m_staged) {
        std::string backup;
        struct stat existing;
        if (lstat(staged.final_path.c_str(), &existing) == 0) {
            backup = backup_name(staged.final_path);
            unlink(backup.c_str());
            if (!keep_copy(staged.final_path, backup)) {
                const std::string reason = std::strerror(errno);
                undo();
                throw InputError(staged.final_path, "",
                                 "cannot write the file: cannot keep the file there before: " + reason);
            }
        }
        if (rename(staged.temporary.c_str(), staged.final_path.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            if (!backup.empty()) unlink(backup.c_str());
            undo();
            throw InputError(staged.final_path, "", "cannot write the file: " + reason);
        }
        done.push_back({&staged, backup});
    }
    for (const Done& entry : done)
        if (!entry.backup.empty()) unlink(entry.backup.c_str());
    for (const Staged& staged : m_staged) unlist(staged.temporary);
    m_staged.clear();
    m_committed = true;
}

}  // namespace plughost
