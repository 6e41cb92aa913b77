// The event queue and the one sample-accurate block loop. Every sample the host processes goes through
// Engine::ProcessBlock: unwired audio inputs are filled for the block, then each instance in wire order
// runs the block in pieces cut at its events' stamps (deliver what is due, process up to the next stamp,
// again), then audio outputs are recorded.
#include <algorithm>
#include <cstring>

#include "engine.h"
#include "sehost/pin_values.h"

namespace sehost {
namespace detail {

namespace {
// Heap order: the event that comes later is "less", so the earliest is at the front.
bool Later(const QueuedEvent& a, const QueuedEvent& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.order > b.order;
}
// A call into a plug-in from the block loop of a patch without a watcher: BlockScope holds the host's
// floating-point state and the engine for the whole block, so a call only names itself, marks its
// instance and checks the state afterwards (a CallScope in a few instructions).
template <class Body>
inline void BlockCall(Engine& engine, Instance& inst, PluginCall call, Body&& body) {
    ThreadCalls& calls = t_calls;
    const char* outer_label = calls.label;
    const Instance* outer_instance = calls.instance;
    calls.label = PluginCallName(call);
    NameCall(calls.label);
    calls.instance = &inst;
    body();
    calls.label = outer_label;
    calls.instance = outer_instance;
    if (outer_label != nullptr) {
        NameCall(outer_label);
    }
    if (ReadFpControl() != engine.host_fp) {
        engine.FpChanged(inst.id, call);
    }
}

// For one block: the host's floating-point state (the caller's comes back after) and this engine as the
// one whose calls are under way.
class BlockScope {
public:
    explicit BlockScope(Engine& engine) : m_outer(t_calls.engine) { t_calls.engine = &engine; }
    ~BlockScope() { t_calls.engine = m_outer; }
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

private:
    HostFpScope m_fp;
    Engine* m_outer;
};

}  // namespace

void EventQueue::push(uint64_t stamp, const SeEvent& event, const PendingWrite& write) {
    m_heap.push_back(QueuedEvent{stamp, m_next_order++, event, write});
    if (m_heap.size() > 1) {
        std::push_heap(m_heap.begin(), m_heap.end(), Later);
    }
}

QueuedEvent EventQueue::pop() {
    if (m_heap.size() > 1) {
        std::pop_heap(m_heap.begin(), m_heap.end(), Later);
    }
    QueuedEvent queued = m_heap.back();
    m_heap.pop_back();
    return queued;
}

void Engine::Queue(Instance& inst, uint64_t stamp, SeEvent event, PendingWrite write) {
    event.time_stamp = Visible(stamp);
    event.next = nullptr;
    inst.queue.push(stamp, event, write);
}

SeEvent Engine::StatusEvent(const PinState& pin, state_type state) const {
    return SeEvent(0, EV_PIN_STATUS, state, 0, reinterpret_cast<void*>(static_cast<intptr_t>(pin.info->audio_index)));
}

void Engine::QueueStatus(Instance& inst, int pin, uint64_t stamp, state_type state, PendingWrite write) {
    PinState& p = inst.pins[static_cast<size_t>(pin)];
    write.pin = pin;
    Queue(inst, stamp, StatusEvent(p, state), IsValueType(p.info->datatype) ? write : PendingWrite{});
}

void Engine::Deliver(Instance& inst, QueuedEvent& queued) {
    now = queued.stamp;
    ApplyWrite(inst, queued.write);
    inst.asleep = false;
    SeEvent event = queued.event;
    if (record_calls) {
        Activity a;
        a.kind = Activity::Kind::Event;
        a.instance = inst.id;
        a.clock = queued.stamp;
        a.event = event;
        activity.push_back(a);
    }
    if (watcher != nullptr) {
        int32_t audio_index = -1;
        if (event.event_type == EV_PIN_STATUS) {
            audio_index = static_cast<int32_t>(reinterpret_cast<intptr_t>(event.ptr_value));
        } else if (event.event_type == EV_MIDI) {
            audio_index = event.int_value2 & 0xFFFF;
        }
        const bool named = audio_index >= 0 && audio_index < static_cast<int32_t>(inst.audio_pins.size());
        watcher->on_deliver(inst.id, queued.stamp, event,
                            named ? inst.audio_pins[static_cast<size_t>(audio_index)] : -1);
    }
    if (inst.audio->event_handler_ptr == nullptr) {
        Fault(inst.Name() + ": the record has no event entry");
        return;
    }
    SEEventFn entry = reinterpret_cast<SEEventFn>(inst.audio->event_handler_ptr);
    void* object = inst.audio->object;
    if (watcher == nullptr) {
        BlockCall(*this, inst, PluginCall::Event, [&] { entry(object, &event); });
    } else {
        CallScope scope(*this, inst.id, PluginCall::Event);
        entry(object, &event);
    }
}

void Engine::Process(Instance& inst, uint64_t pos, uint64_t end) {
    const int32_t offset = static_cast<int32_t>(pos - block_start);
    const int32_t frames = static_cast<int32_t>(end - pos);
    if (record_calls) {
        Activity a;
        a.kind = Activity::Kind::Process;
        a.instance = inst.id;
        a.clock = pos;
        a.buffer_offset = offset;
        a.sample_frames = frames;
        activity.push_back(a);
    }
    CallProcess(inst, pos, offset, frames, end, true);
}

void Engine::CallProcess(Instance& inst, uint64_t pos, int32_t offset, int32_t frames, uint64_t end, bool in_block) {
    now = pos;
    // Read just before the call: HC_PROCESS_CHANGED may have come from any earlier call.
    void* function = inst.audio->sub_process_ptr;
    ++inst.process_calls;
    if (function == nullptr) {
        Fault(inst.Name() + ": the record has no processing function");
        return;
    }
    const uint64_t outer_end = run_end;
    run_end = end;
    in_process = true;
    void* object = inst.audio->object;
    if (in_block && watcher == nullptr) {
        BlockCall(*this, inst, PluginCall::Processing,
                  [&] { reinterpret_cast<SEProcessFn>(function)(object, offset, frames); });
    } else {
        CallScope scope(*this, inst.id, PluginCall::Processing);
        reinterpret_cast<SEProcessFn>(function)(object, offset, frames);
    }
    in_process = false;
    run_end = outer_end;
}

void Engine::RunInstance(Instance& inst, uint64_t end) {
    uint64_t pos = block_start;
    // Asleep with nothing due: the block passes it by (a watcher sees every run cut, so not with one).
    if (inst.asleep && watcher == nullptr && (inst.queue.empty() || inst.queue.next_stamp() >= end)) {
        inst.position = end;
        return;
    }
    inst.position = pos;
    while (pos < end) {
        while (!inst.queue.empty() && inst.queue.next_stamp() <= pos) {
            QueuedEvent queued = inst.queue.pop();
            if (inst.last_forwarded.waiting && queued.order == inst.last_forwarded.order) {
                inst.last_forwarded.waiting = false;
            }
            Deliver(inst, queued);
        }
        uint64_t next = end;
        if (!inst.queue.empty() && inst.queue.next_stamp() < end) {
            next = inst.queue.next_stamp();
        }
        if (watcher != nullptr) {
            next = std::min(next, std::max(pos + 1, watcher->cut_run(inst.id, pos, next)));
        }
        if (!inst.asleep) {
            Process(inst, pos, next);
        }
        pos = next;
        inst.position = pos;
    }
}

void Engine::MakePlan() {
    run_plan.clear();
    for (int id : order) {
        run_plan.push_back(instances[static_cast<size_t>(id)].get());
    }
    fill_plan.clear();
    recorded_pins.clear();
    for (auto& inst : instances) {
        inst->fills.clear();
        inst->fills_settled = false;
        for (PinState& pin : inst->pins) {
            if (pin.info->datatype != DT_FSAMPLE || pin.info->audio_index < 0) {
                continue;
            }
            if (pin.info->is_output()) {
                recorded_pins.push_back(&pin);
            } else if (pin.upstream.empty()) {
                inst->fills.push_back(&pin);
            }
        }
        if (!inst->fills.empty()) {
            fill_plan.push_back(inst.get());
        }
    }
}

void Engine::FillInputs(Instance& inst, uint32_t frames) {
    // A constant is written when it changes; what a watcher looks at is written every block.
    bool settled = watcher == nullptr;
    uint32_t settled_frames = UINT32_MAX;
    for (PinState* pin : inst.fills) {
        if (pin->held_for_good && frames <= pin->held_frames && watcher == nullptr) {
            settled_frames = std::min(settled_frames, pin->held_frames);
            continue;
        }
        float value = 0.0f;
        if (watcher == nullptr && pin->sources.Steady(block_start, value)) {
            pin->held_for_good = true;
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            if (pin->held_frames < frames || pin->held_bits != bits) {
                std::fill(pin->buffer, pin->buffer + frames, value);
                pin->held_bits = bits;
                pin->held_frames = frames;
            }
            settled_frames = std::min(settled_frames, pin->held_frames);
        } else {
            pin->sources.Fill(pin->buffer, block_start, frames);
            pin->held_frames = 0;
            pin->held_for_good = false;
            settled = false;
        }
    }
    inst.fills_settled = settled;
    inst.settled_frames = settled ? settled_frames : 0;
}

void Engine::ProcessBlock(uint32_t frames) {
    RunBlock(frames);
    // The caller's own code, in the caller's floating-point state.
    if (block_hook) {
        block_hook(clock - frames, static_cast<int32_t>(frames));
    }
}

void Engine::RunBlock(uint32_t frames) {
    BlockScope scope(*this);
    block_start = clock;
    now = clock;
    const uint64_t end = clock + frames;
    run_end = end;
    for (Instance* inst : fill_plan) {
        if (!inst->fills_settled || frames > inst->settled_frames) {
            FillInputs(*inst, frames);
        }
    }
    for (Instance* inst : run_plan) {
        if (inst->audio != nullptr) {
            RunInstance(*inst, end);
        }
    }
    if (record_outputs) {
        for (PinState* pin : recorded_pins) {
            pin->recorded.insert(pin->recorded.end(), pin->buffer, pin->buffer + frames);
        }
    }
    clock = end;
    now = clock;
    block_start = clock;
}

}  // namespace detail
}  // namespace sehost
