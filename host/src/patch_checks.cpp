// The PatchChecks API of a checking host: checks every call's arguments and the patch's state, then asks
// the same engine as its Patch.
#include <algorithm>

#include "engine.h"

namespace sehost {

using detail::Engine;
using detail::Instance;
using detail::PinState;

namespace {
// The entries of a log (calls, activity) that belong to one instance, in their order.
template <typename Entry>
std::vector<Entry> OfInstance(const std::vector<Entry>& log, int instance) {
    // The matching entries are copied in log order; an instance with no entries gets an empty
    // vector.
    std::vector<Entry> result;
    for (const Entry& entry : log) {
        if (entry.instance == instance) {
            result.push_back(entry);
        }
    }
    return result;
}
}  // namespace

// ---- Policies --------------------------------------------------------------------------------------------

void PatchChecks::set_watcher(HostWatcher* watcher) { m_engine.watcher = watcher; }

void PatchChecks::set_honour_sleep(bool honour) { m_engine.honour_sleep = honour; }

// The start clock matters only until the patch runs, so setting it after `start()` is refused.
void PatchChecks::set_start_clock(uint32_t start) {
    if (m_engine.started) {
        throw HostError("PatchChecks::set_start_clock after start()");
    }
    m_engine.start_clock = start;
}

void PatchChecks::set_one_rate_per_file(bool one) {
    if (m_engine.started) {
        throw HostError("PatchChecks::set_one_rate_per_file after start()");
    }
    m_engine.one_rate_per_file = one;
}

// `add` reads this flag for each new instance, so it may be changed only while no instance exists.
void PatchChecks::set_create_defective(bool create) {
    if (!m_engine.instances.empty()) {
        throw HostError("PatchChecks::set_create_defective after add()");
    }
    m_engine.create_defective = create;
}

void PatchChecks::set_pin_connected(int instance, int pin, bool connected) {
    // The override is stored as 1 or 0.
    m_engine.Pin(m_engine.Inst(instance), pin).connected_override = connected ? 1 : 0;
}

// ---- Events and calls the caller chooses ---------------------------------------------------------------

void PatchChecks::announce(int instance, int pin, state_type state, std::optional<uint64_t> clock) {
    // Unlike `set_value`, a wired input is accepted here: only the pin's side and the patch's
    // running state are checked.
    Engine& e = m_engine;
    Instance& inst = e.Inst(instance);
    PinState& p = e.Pin(inst, pin);
    if (p.info->audio_index < 0 || p.info->is_output()) {
        throw HostError(detail::CallName("announce", inst, pin) + ": not an audio-side input");
    }
    if (!e.started) {
        throw HostError(detail::CallName("announce", inst, pin) + ": the patch has not started");
    }
    e.Queue(inst, detail::EffectiveClock(e, clock, "announce", inst, pin), e.StatusEvent(p, state));
}

void PatchChecks::queue_event(int instance, const SeEvent& event) {
    Engine& e = m_engine;
    Instance& inst = e.Inst(instance);
    // `Widen` works from `e.now`, so `now` is set to the current clock while the stamp is widened
    // and then restored. The event's time stamp is thus read against the present clock, not
    // against whatever moment `now` last held.
    const uint64_t saved = e.now;
    e.now = e.clock;
    const uint64_t at = e.Widen(event.time_stamp);
    e.now = saved;
    e.Queue(inst, at, event);
}

void PatchChecks::process_raw(int instance, int32_t buffer_offset, int32_t sample_frames) {
    Engine& e = m_engine;
    Instance& inst = e.Inst(instance);
    if (inst.audio == nullptr || inst.audio->sub_process_ptr == nullptr) {
        throw HostError("process_raw on " + inst.Name() + ": no processing function");
    }
    // A negative frame count ends the call at the current clock. The count itself is passed to the
    // plug-in unchanged.
    const uint64_t end = e.clock + static_cast<uint64_t>(std::max<int32_t>(sample_frames, 0));
    e.CallProcess(inst, e.clock, buffer_offset, sample_frames, end, false);
}

intptr_t PatchChecks::dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Engine& e = m_engine;
    Instance& inst = e.Inst(instance);
    if (inst.audio == nullptr) {
        throw HostError("dispatch to " + inst.Name() + ": its audio-side object is closed");
    }
    // A close request goes through `CloseAudio` instead of a plain dispatch.
    if (opcode == MD_CLOSE) {
        return e.CloseAudio(inst);
    }
    return e.CallAudio(inst, PluginCall::Dispatch, opcode, index, value, ptr, opt);
}

intptr_t PatchChecks::gui_dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Engine& e = m_engine;
    Instance& inst = e.Inst(instance);
    if (inst.gui == nullptr) {
        throw HostError("gui_dispatch to " + inst.Name() + ": it has no GUI object");
    }
    const intptr_t result = e.CallGui(inst, opcode, index, value, ptr, opt);
    // The notifications the call produced are delivered before returning, as `set_gui_value` does
    // once the patch runs.
    e.DrainGui();
    return result;
}

SEMod_struct_base2* PatchChecks::audio_record(int instance) const { return m_engine.Inst(instance).audio; }

SEGUI_struct_base* PatchChecks::gui_record(int instance) const { return m_engine.Inst(instance).gui; }

// ---- Where the host is -----------------------------------------------------------------------------------

uint64_t PatchChecks::block_clock() const { return m_engine.block_start; }

uint64_t PatchChecks::now() const { return m_engine.now; }

uint64_t PatchChecks::run_end() const { return m_engine.run_end; }

// Each pin's own buffer is checked in pin order. A breach is reported with the pin index and
// `true` when it lies after the end, `false` for any other breach.
std::vector<GuardBreach> PatchChecks::check_guards(int instance) {
    Instance& inst = m_engine.Inst(instance);
    std::vector<GuardBreach> breaches;
    for (size_t i = 0; i < inst.pins.size(); ++i) {
        const detail::GuardedBuffer::Breach breach = inst.pins[i].own_buffer.Check();
        if (breach != detail::GuardedBuffer::Breach::None) {
            breaches.push_back(GuardBreach{static_cast<int>(i), breach == detail::GuardedBuffer::Breach::AfterEnd});
        }
    }
    return breaches;
}

uint64_t PatchChecks::process_calls(int instance) const { return m_engine.Inst(instance).process_calls; }

uint64_t PatchChecks::fault_count() const { return m_engine.fault_count; }

// ---- Logs ------------------------------------------------------------------------------------------------

void PatchChecks::set_record_calls(bool record) { m_engine.record_calls = record; }

const std::vector<HostCall>& PatchChecks::calls() const { return m_engine.calls; }

std::vector<HostCall> PatchChecks::calls(int instance) const { return OfInstance(m_engine.calls, instance); }

// Both logs are cleared together.
void PatchChecks::clear_calls() {
    m_engine.calls.clear();
    m_engine.activity.clear();
}

const std::vector<Activity>& PatchChecks::activity() const { return m_engine.activity; }

std::vector<Activity> PatchChecks::activity(int instance) const { return OfInstance(m_engine.activity, instance); }

}  // namespace sehost
