/*
 * Gives each plug-in file one process-wide mutex, kept in a map under its own lock and keyed by
 * canonical path. Each OpeningLock counts as a holder of its entry, and the last holder to go
 * erases it, while its own shared_ptr keeps the mutex alive.
 */
#include "opening_locks.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace sepy {
namespace {

struct Held {
    int holders = 0;
    std::shared_ptr<std::mutex> opening = std::make_shared<std::mutex>();
};

std::mutex& files_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, Held>& held_files() {
    static std::map<std::string, Held> files;
    return files;
}

}  // namespace

OpeningLock::OpeningLock(const std::string& plugin_path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(plugin_path, error);
    // A path that cannot be canonicalised, such as a missing file, keys by its text as given.
    m_key = error ? plugin_path : canonical.string();
    std::lock_guard<std::mutex> guard(files_lock());
    Held& held = held_files()[m_key];
    ++held.holders;
    m_opening = held.opening;
}

OpeningLock::~OpeningLock() {
    std::lock_guard<std::mutex> guard(files_lock());
    auto it = held_files().find(m_key);
    if (it != held_files().end() && --it->second.holders == 0) held_files().erase(it);
}

}  // namespace sepy
