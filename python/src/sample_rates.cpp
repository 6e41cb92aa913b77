/*
 * Keeps one process-wide table, guarded by a single mutex, from each plug-in file's key to the
 * rate it runs at and the number of live claims on it. A RateClaim's constructor either joins an
 * entry at the same rate or refuses another rate, and its destructor removes the entry once the
 * count falls to zero, so a later claim may choose a new rate. Each entry's opening mutex is held
 * through a shared pointer by its claims.
 */
#include "sample_rates.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "exceptions.h"
#include "text.h"

namespace sepy {
namespace {

struct Held {
    double sample_rate = 0.0;
    int claims = 0;
    std::shared_ptr<std::mutex> opening = std::make_shared<std::mutex>();
};

std::mutex& claims_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, Held>& held_files() {
    static std::map<std::string, Held> files;
    return files;
}

}  // namespace

RateClaim::RateClaim(const std::string& plugin_path, double sample_rate) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(plugin_path, error);
    // A path that cannot be made canonical, such as a missing file, is keyed by its text as given.
    m_key = error ? plugin_path : canonical.string();
    std::lock_guard<std::mutex> guard(claims_lock());
    Held& held = held_files()[m_key];
    // A fresh entry made by operator[] has zero claims, so the first claim sets the rate.
    if (held.claims > 0 && held.sample_rate != sample_rate)
        throw PluginError(plugin_path + " runs at " + sepatch::format_number(held.sample_rate) +
                          " Hz in this process already, and its modules share values that depend on the sample "
                          "rate; close those instances before opening one at " +
                          sepatch::format_number(sample_rate) + " Hz");
    held.sample_rate = sample_rate;
    ++held.claims;
    m_opening = held.opening;
}

RateClaim::~RateClaim() {
    std::lock_guard<std::mutex> guard(claims_lock());
    auto it = held_files().find(m_key);
    if (it != held_files().end() && --it->second.claims == 0) held_files().erase(it);
}

}  // namespace sepy
