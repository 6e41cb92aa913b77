// One opening module of a plug-in file at a time in this process. Plug-ins make plug-in-wide values
// (the glide's samples per millisecond, the coefficient generator's frequency tables) in each module's
// open, shared by every instance of the file: an open that finds the values marked as made goes on to
// process while another thread's open may still be making them. The host refuses a second sample rate
// of a file at start, but it does not serialise opens across threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace sepy {

// The opening lock of a plug-in file, held by whoever may open modules of it.
class OpeningLock {
public:
    explicit OpeningLock(const std::string& plugin_path);
    ~OpeningLock();
    OpeningLock(const OpeningLock&) = delete;
    OpeningLock& operator=(const OpeningLock&) = delete;

    // The file as the locks know it (its canonical path): one lock per key is enough for a patch.
    const std::string& key() const { return m_key; }
    // Held while modules of the file open. Several files' locks are taken in key order.
    std::unique_lock<std::mutex> opening() const { return std::unique_lock<std::mutex>(*m_opening); }

private:
    std::string m_key;
    std::shared_ptr<std::mutex> m_opening;
};

}  // namespace sepy
