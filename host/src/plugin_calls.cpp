// What the host does around every call into a plug-in: it names the call (for crash reports), tells the
// patch's watcher, and knows whose call is under way so that a contract breach reaches that patch's
// watcher first and the process-wide handler otherwise.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine.h"

namespace sehost {

namespace {

char* g_label_buffer = nullptr;
size_t g_label_size = 0;
ContractBreachHandler g_breach_handler = nullptr;
CallClock* g_call_clock = nullptr;

uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Whether this thread's time counts as the plug-ins' now: from the start of an outermost call to its
// return; and in a block loop, which names its calls without a scope for each, from the first call it
// names to the return of the next outermost call (the loop's own work between calls is a small part).
thread_local bool t_clock_running = false;

// The first thread in a call starts the clock; the last to return adds the time to the total.
void ClockCallBegins() {
    CallClock* clock = g_call_clock;
    if (clock == nullptr || t_clock_running) return;
    t_clock_running = true;
    if (clock->depth.fetch_add(1, std::memory_order_acq_rel) == 0)
        clock->began_ns.store(MonotonicNs(), std::memory_order_release);
}
void ClockCallReturns() {
    CallClock* clock = g_call_clock;
    if (clock == nullptr || !t_clock_running) return;
    t_clock_running = false;
    if (clock->depth.load(std::memory_order_acquire) == 0) return;
    const uint64_t began = clock->began_ns.load(std::memory_order_acquire);
    if (clock->depth.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const uint64_t now = MonotonicNs();
    clock->returned_ns.fetch_add(now > began ? now - began : 0, std::memory_order_acq_rel);
    clock->began_ns.store(0, std::memory_order_release);
}

// The label the buffer holds: the same call again (a processing call per block) writes nothing.
std::atomic<const char*> g_label_written{nullptr};

void WriteLabel(const char* label) {
    if (g_label_buffer == nullptr || g_label_size == 0) {
        return;
    }
    if (g_label_written.load(std::memory_order_relaxed) == label) {
        return;
    }
    g_label_written.store(label, std::memory_order_relaxed);
    const char* text = label != nullptr ? label : "";
    size_t n = std::strlen(text);
    if (n >= g_label_size) {
        n = g_label_size - 1;
    }
    std::memcpy(g_label_buffer, text, n);
    g_label_buffer[n] = '\0';
}

}  // namespace

const char* PluginCallName(PluginCall call) {
    switch (call) {
        case PluginCall::GetModuleProperties:
            return "getModuleProperties";
        case PluginCall::MakeModule:
            return "makeModule";
        case PluginCall::GetPinProperties:
            return "getPinProperties";
        case PluginCall::SetSampleRate:
            return "setSampleRate";
        case PluginCall::SetBlockSize:
            return "setBlockSize";
        case PluginCall::Open:
            return "open";
        case PluginCall::Processing:
            return "processing";
        case PluginCall::Event:
            return "event";
        case PluginCall::Close:
            return "close";
        case PluginCall::Dispatch:
            return "dispatch";
        case PluginCall::GuiDispatch:
            return "GUI dispatch";
    }
    return "call";
}

void set_call_label_buffer(char* buffer, size_t size) {
    g_label_written.store(nullptr, std::memory_order_relaxed);
    g_label_buffer = buffer;
    g_label_size = buffer != nullptr ? size : 0;
}

void set_contract_breach_handler(ContractBreachHandler handler) { g_breach_handler = handler; }

void set_call_clock(CallClock* clock) { g_call_clock = clock; }

namespace detail {

thread_local ThreadCalls t_calls;

void NameCall(const char* label) {
    if (label != nullptr) ClockCallBegins();
    WriteLabel(label);
}

void ContractBreach(const std::string& what) {
    if (g_breach_handler != nullptr) {
        g_breach_handler(what.c_str());
    } else {
        std::fprintf(stderr, "sehost: contract breach: %s\n", what.c_str());
        std::fflush(stderr);
    }
    std::abort();
}

void Breach(const std::string& what) {
    Engine* engine = t_calls.engine;
    if (engine != nullptr && engine->watcher != nullptr && engine->watcher->on_breach(what)) {
        return;
    }
    ContractBreach(what);
}

LabelScope::LabelScope(PluginCall call) : m_outer(t_calls.label) {
    if (m_outer == nullptr) ClockCallBegins();
    t_calls.label = PluginCallName(call);
    WriteLabel(t_calls.label);
}

LabelScope::~LabelScope() {
    t_calls.label = m_outer;
    if (m_outer != nullptr) {
        WriteLabel(m_outer);
    } else {
        ClockCallReturns();
    }
}

CallScope::CallScope(Engine& engine, int instance, PluginCall call)
    : m_label(call),
      m_engine(engine),
      m_outer_engine(t_calls.engine),
      m_outer_instance(t_calls.instance),
      m_instance(instance),
      m_call(call) {
    t_calls.engine = &engine;
    t_calls.instance = instance >= 0 && instance < static_cast<int>(engine.instances.size())
                           ? engine.instances[static_cast<size_t>(instance)].get()
                           : nullptr;
    if (engine.watcher != nullptr) {
        engine.watcher->before_call(instance, call);
    }
}

CallScope::~CallScope() {
    if (ReadFpControl() != HostFpControl()) {
        m_engine.FpChanged(m_instance, m_call);
    }
    if (m_engine.watcher != nullptr) {
        m_engine.watcher->after_call(m_instance, m_call);
    }
    t_calls.engine = m_outer_engine;
    t_calls.instance = m_outer_instance;
}

}  // namespace detail
}  // namespace sehost
