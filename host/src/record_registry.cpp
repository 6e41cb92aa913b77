// The records handed out as host_ptr, and the C callbacks: they check the record, find the instance
// behind it and forward to the engine, which does the work.
#include <cstdio>
#include <unordered_set>

#include "engine.h"

namespace sehost {
namespace detail {

namespace {

// Every per-object record the host has handed out as host_ptr and not yet taken back. A callback whose
// record carries any other pointer is refused. Patches on different threads share it, hence the lock (a
// spin lock: some toolchains we build with have no std::mutex).
std::atomic_flag g_registry_flag = ATOMIC_FLAG_INIT;

std::unordered_set<const void*>& Registry() {
    static std::unordered_set<const void*> registry;
    return registry;
}

bool IsRegistered(const void* host_record) {
    SpinGuard lock(g_registry_flag);
    return Registry().count(host_record) != 0;
}

// The instance behind a callback's host_ptr, or null after a breach that the patch's watcher survived.
Instance* CheckedInstance(void* host_ptr, const char* side) {
    auto* inst = static_cast<Instance*>(host_ptr);
    // The instance being called is registered for the length of the call: most callbacks come from it.
    const bool calling = host_ptr != nullptr && host_ptr == t_calls.instance;
    if (host_ptr == nullptr || (!calling && !IsRegistered(host_ptr))) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%s host callback with host_ptr %p, which is not a record this host handed out", side, host_ptr);
        Breach(text);
        return nullptr;
    }
    if (inst->sentinel != kInstanceSentinel || inst->tail_sentinel != kInstanceSentinel) {
        char text[160];
        std::snprintf(text, sizeof text, "%s host callback with host_ptr %p, whose host record was overwritten", side,
                      host_ptr);
        Breach(text);
        return nullptr;
    }
    return inst;
}

}  // namespace

void Register(const Instance* host_record) {
    SpinGuard lock(g_registry_flag);
    Registry().insert(host_record);
}

void Unregister(const Instance* host_record) {
    SpinGuard lock(g_registry_flag);
    Registry().erase(host_record);
}

intptr_t SE_CDECL AudioCallback(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    if (effect == nullptr) {
        Breach("audio host callback with a null record");
        return 0;
    }
    if (effect->magic != SE_AUDIO_MAGIC) {
        char text[120];
        std::snprintf(text, sizeof text, "audio host callback (opcode %d) with a record whose magic is 0x%08X",
                      static_cast<int>(opcode), static_cast<unsigned>(effect->magic));
        Breach(text);
        return 0;
    }
    Instance* inst = CheckedInstance(effect->host_ptr, "audio");
    if (inst == nullptr) {
        return 0;
    }
    if (!inst->creating && inst->audio != effect) {
        Breach(inst->Name() + ": audio host callback (opcode " + std::to_string(opcode) +
               ") with a record other than the one makeModule answered");
        return 0;
    }
    return inst->engine->OnAudioCall(*inst, opcode, index, value, ptr, opt);
}

intptr_t SE_CDECL GuiCallback(SEGUI_struct_base* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt) {
    if (effect == nullptr) {
        Breach("GUI host callback with a null record");
        return 0;
    }
    if (effect->magic != SE_GUI_MAGIC) {
        char text[120];
        std::snprintf(text, sizeof text, "GUI host callback (opcode %d) with a record whose magic is 0x%08X",
                      static_cast<int>(opcode), static_cast<unsigned>(effect->magic));
        Breach(text);
        return 0;
    }
    Instance* inst = CheckedInstance(effect->host_ptr, "GUI");
    if (inst == nullptr) {
        return 0;
    }
    if (!inst->creating && inst->gui != effect) {
        Breach(inst->Name() + ": GUI host callback (opcode " + std::to_string(opcode) +
               ") with a record other than the one makeModule answered");
        return 0;
    }
    return inst->engine->OnGuiCall(*inst, opcode, index, value, ptr, opt);
}

}  // namespace detail
}  // namespace sehost
