// Helpers shared by the host's units.
#pragma once

#include <atomic>
#include <string>

#include "fp_control.h"
#include "sehost/host.h"

namespace sehost {
namespace detail {

// A plug-in broke the contract in a way that leaves nothing sane to answer (a record whose magic or
// host pointer is wrong). Throwing would unwind through the plug-in's frames, so the host hands it to the
// process-wide handler (set_contract_breach_handler), which reports and does not return; the host
// aborts if it does.
[[noreturn]] void ContractBreach(const std::string& what);

// Holds a process-wide flag as a spin lock for its lifetime: state that patches on different threads
// share is kept behind one (some toolchains we build with have no std::mutex).
class SpinGuard {
public:
    explicit SpinGuard(std::atomic_flag& flag) : m_flag(flag) {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SpinGuard() { m_flag.clear(std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic_flag& m_flag;
};

// Names a call into a plug-in in the crash-report buffer for its duration (the outer name comes back),
// and holds the host's floating-point state around it.
class LabelScope {
public:
    explicit LabelScope(PluginCall call);
    ~LabelScope();
    LabelScope(const LabelScope&) = delete;
    LabelScope& operator=(const LabelScope&) = delete;

private:
    HostFpScope m_fp;
    const char* m_outer;
};

}  // namespace detail
}  // namespace sehost
