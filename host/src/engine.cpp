// The engine's lookup, clocks and faults, its calls into the plug-in's objects, and closing them; the
// clock and the names of the API's calls.
#include <cstdio>

#include "engine.h"

namespace sehost {
namespace detail {

Instance& Engine::Inst(int id) {
    // API lookups throw HostError on a bad id, unlike callback lookups, which record a fault.
    if (id < 0 || id >= static_cast<int>(instances.size())) {
        throw HostError("no instance " + std::to_string(id) + " in the patch (it has " +
                        std::to_string(instances.size()) + ")");
    }
    return *instances[static_cast<size_t>(id)];
}

PinState& Engine::Pin(Instance& inst, int pin) {
    if (pin < 0 || pin >= static_cast<int>(inst.pins.size())) {
        throw HostError(inst.Name() + " has no pin " + std::to_string(pin) + " (it has " +
                        std::to_string(inst.pins.size()) + ")");
    }
    return inst.pins[static_cast<size_t>(pin)];
}

int Engine::AudioPin(Instance& inst, int32_t audio_index, const char* what) {
    // The callback-side lookup records a fault and answers -1 instead of throwing.
    if (audio_index < 0 || audio_index >= static_cast<int32_t>(inst.audio_pins.size())) {
        Fault(inst.Name() + ": " + what + " names audio-side pin " + std::to_string(audio_index) + " of " +
              std::to_string(inst.audio_pins.size()));
        return -1;
    }
    return inst.audio_pins[static_cast<size_t>(audio_index)];
}

std::string CallName(const char* what, const Instance& inst, int pin) {
    return std::string(what) + " on " + inst.PinName(pin);
}

uint64_t EffectiveClock(const Engine& e, std::optional<uint64_t> clock, const char* what, const Instance& inst,
                        int pin) {
    // With no clock given, the present clock is used. A clock equal to the present is accepted; an
    // earlier one throws.
    const uint64_t at = clock.value_or(e.clock);
    if (at < e.clock) {
        throw HostError(CallName(what, inst, pin) + ": clock " + std::to_string(at) + " is before the present clock " +
                        std::to_string(e.clock));
    }
    return at;
}

void Engine::Fault(const std::string& text) {
    ++fault_count;
    // fault_count counts every fault, while only the first kMaxFaultTexts texts are kept.
    if (faults.size() < Patch::kMaxFaultTexts) {
        faults.push_back(text);
    }
}

void Engine::FpChanged(int instance, PluginCall call) {
    // The changed state is read first, then the host's state is restored at once, even for an
    // unknown instance.
    const FpControl found = ReadFpControl();
    WriteFpControl(HostFpControl());
    if (instance < 0 || instance >= static_cast<int>(instances.size())) {
        return;
    }
    Instance& inst = *instances[static_cast<size_t>(instance)];
    // One bit per PluginCall, so each instance reports each kind of call at most once.
    const uint32_t bit = 1u << static_cast<unsigned>(call);
    if ((inst.fp_reported & bit) != 0) {
        return;
    }
    inst.fp_reported |= bit;
    const FpControl host = HostFpControl();
    char text[200];
    std::snprintf(text, sizeof text,
                  " left the floating-point control state changed (MXCSR 0x%04X, x87 0x%04X; the host's is "
                  "0x%04X, 0x%04X); the host put its own back",
                  static_cast<unsigned>(found.sse), static_cast<unsigned>(found.x87), static_cast<unsigned>(host.sse),
                  static_cast<unsigned>(host.x87));
    Fault(inst.Name() + ": " + PluginCallName(call) + text);
}

uint64_t Engine::Widen(uint32_t stamp) const {
    const uint64_t span = uint64_t(1) << 32;
    // The high 32 bits come from now and the low 32 bits from the stamp minus start_clock. If that
    // lands more than half a span away, it moves one span toward now. For example, with now
    // 0x1_0000_0010, start_clock 0 and stamp 0xFFFFFFF0, the candidate 0x1_FFFFFFF0 becomes
    // 0xFFFFFFF0, 0x20 before now. The candidate >= span condition stops the clock from going
    // below zero.
    uint64_t candidate = (now & ~(span - 1)) | static_cast<uint32_t>(stamp - start_clock);
    if (candidate > now && candidate - now > span / 2 && candidate >= span) {
        candidate -= span;
    } else if (candidate < now && now - candidate > span / 2) {
        candidate += span;
    }
    return candidate;
}

intptr_t Engine::CallAudio(Instance& inst, PluginCall call, int32_t opcode, int32_t index, int32_t value, void* ptr,
                           float opt) {
    SEMod_struct_base2* record = inst.audio;
    CallScope scope(*this, inst.id, call);
    return record->dispatcher_ptr(record, opcode, index, value, ptr, opt);
}

intptr_t Engine::CallGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // gui_depth counts GUI calls under way, so notifications wait for the outermost call to end.
    ++gui_depth;
    intptr_t result = 0;
    {
        CallScope scope(*this, inst.id, PluginCall::GuiDispatch);
        result = inst.gui->dispatcher_ptr(inst.gui, opcode, index, value, ptr, opt);
    }
    --gui_depth;
    // After GD_CLOSE the GUI object is gone, so its pointer is cleared to keep it from being
    // called again.
    if (opcode == GD_CLOSE) {
        inst.gui = nullptr;
    }
    return result;
}

intptr_t Engine::CloseAudio(Instance& inst) {
    // The library's rate binding is released only for an object that MD_OPEN bound.
    const intptr_t result = CallAudio(inst, PluginCall::Close, MD_CLOSE, 0, 0, nullptr, 0.0f);
    inst.audio = nullptr;  // the object and its record are gone
    if (inst.opened) {
        inst.opened = false;
        ReleaseRate(*inst.library);
    }
    return result;
}

void Engine::CloseAll() {
    ++gui_depth;  // no notifications are delivered while objects go away
    for (auto& inst : instances) {
        if (inst->gui != nullptr) {
            // Each instance's GUI object is closed before its audio object, and its record is
            // unregistered last.
            CallGui(*inst, GD_CLOSE, 0, 0, nullptr, 0.0f);
        }
        if (inst->audio != nullptr) {
            CloseAudio(*inst);
        }
        Unregister(inst.get());
    }
    --gui_depth;
    // Notifications queued for objects now closed are dropped.
    notifications.clear();
}

}  // namespace detail
}  // namespace sehost
