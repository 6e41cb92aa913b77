// Helpers shared by the host's units.
#pragma once

#include <string>

#include "sehost/host.h"

namespace sehost {
namespace detail {

// A plug-in broke the contract in a way that leaves nothing sane to answer (a record whose magic or
// host pointer is wrong). Throwing would unwind through the plug-in's frames, so the host hands it to the
// process-wide handler (set_contract_breach_handler), which reports and does not return; the host
// aborts if it does.
[[noreturn]] void ContractBreach(const std::string& what);

// Names a call into a plug-in in the crash-report buffer for its duration (the outer name comes back).
class LabelScope {
public:
    explicit LabelScope(PluginCall call);
    ~LabelScope();
    LabelScope(const LabelScope&) = delete;
    LabelScope& operator=(const LabelScope&) = delete;

private:
    const char* m_outer;
};

}  // namespace detail
}  // namespace sehost
