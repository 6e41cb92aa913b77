// One sample rate per plug-in file in this process. Plug-ins keep rate-dependent values file-wide (the
// glide's samples per millisecond, the coefficient generator's frequency tables), and every instance
// of one file shares them; an instance opened at another rate would silently retune the others. A
// claim holds a file at its rate while an instance of it lives.
#pragma once

#include <string>

namespace sepy {

class RateClaim {
public:
    // Throws PluginError when the file is held at another rate.
    RateClaim(const std::string& plugin_path, double sample_rate);
    ~RateClaim();
    RateClaim(const RateClaim&) = delete;
    RateClaim& operator=(const RateClaim&) = delete;

private:
    std::string m_key;
};

}  // namespace sepy
