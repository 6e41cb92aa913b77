// What the host does around every call into a plug-in: it names the call (for crash reports), tells the
// patch's watcher, and knows whose call is under way so that a contract breach reaches that patch's
// watcher first and the process-wide handler otherwise.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"

namespace sehost {

namespace {

char* g_label_buffer = nullptr;
size_t g_label_size = 0;
ContractBreachHandler g_breach_handler = nullptr;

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

namespace detail {

thread_local ThreadCalls t_calls;

void NameCall(const char* label) { WriteLabel(label); }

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
    t_calls.label = PluginCallName(call);
    WriteLabel(t_calls.label);
}

LabelScope::~LabelScope() {
    t_calls.label = m_outer;
    if (m_outer != nullptr) {
        WriteLabel(m_outer);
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
