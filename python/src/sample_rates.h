// One sample rate per plug-in file in this process, and one opening module at a time. Plug-ins keep
// rate-dependent values file-wide (the glide's samples per millisecond, the coefficient generator's
// frequency tables), made by each module's open and shared by every instance of the file: an instance
// opened at another rate would silently retune the others, and an open that finds the values marked as
// made for its rate goes on to process while another thread's open may still be making them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace sepy {

// Holds a plug-in file at a sample rate while an instance of it lives.
class RateClaim {
public:
    // Throws PluginError when the file is held at another rate.
    RateClaim(const std::string& plugin_path, double sample_rate);
    ~RateClaim();
    RateClaim(const RateClaim&) = delete;
    RateClaim& operator=(const RateClaim&) = delete;

    // The file as the claims know it (its canonical path): one claim per key is enough for a patch.
    const std::string& key() const { return m_key; }
    // Held while modules of the file open. Several files' locks are taken in key order.
    std::unique_lock<std::mutex> opening() const { return std::unique_lock<std::mutex>(*m_opening); }

private:
    std::string m_key;
    std::shared_ptr<std::mutex> m_opening;
};

}  // namespace sepy
