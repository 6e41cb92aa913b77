// One sample rate per loaded plug-in file. A plug-in keeps plug-in-wide state that depends on the
// sample rate (values computed at open, tables for the rate), shared by every object made from the same
// load of the file. Objects of one load may therefore be open at one rate at a time; opening one at
// another rate while objects at the first are open is refused, since it would silently change what those
// objects compute. Once every object of a load is closed, the next open may choose any rate.
#include <map>
#include <sstream>

#include "engine.h"

namespace sehost {
namespace detail {

namespace {

std::atomic_flag g_rates_flag = ATOMIC_FLAG_INIT;

struct Binding {
    float sample_rate = 0.0f;
    int open_objects = 0;
};

// By the loader's handle: loading one file twice answers the same handle and the same plug-in-wide state.
std::map<const void*, Binding>& Bindings() {
    static std::map<const void*, Binding> bindings;
    return bindings;
}

std::string Hz(float rate) {
    std::ostringstream text;
    text << rate << " Hz";
    return text.str();
}

}  // namespace

void BindRate(const PluginLibrary& library, float sample_rate, int objects) {
    SpinGuard lock(g_rates_flag);
    Binding& binding = Bindings()[library.native_handle()];
    if (binding.open_objects > 0 && binding.sample_rate != sample_rate) {
        throw HostError("plug-in '" + library.path() + "' is open at " + Hz(binding.sample_rate) +
                        " in this process; its modules share plug-in-wide state, so it cannot also run at " +
                        Hz(sample_rate) + " until those objects are closed (use another process)");
    }
    binding.sample_rate = sample_rate;
    binding.open_objects += objects;
}

void ReleaseRate(const PluginLibrary& library) {
    SpinGuard lock(g_rates_flag);
    auto it = Bindings().find(library.native_handle());
    if (it != Bindings().end() && --it->second.open_objects <= 0) {
        Bindings().erase(it);
    }
}

}  // namespace detail
}  // namespace sehost
