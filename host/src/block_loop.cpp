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
// floating-point state, the engine and the caller's call names for the whole block, so a call only names
// itself, marks its instance and checks the state afterwards (a CallScope in a few instructions). Between
// calls the names stay those of the call before, which is what the crash-report buffer holds anyway.
const char* const kProcessingLabel = PluginCallName(PluginCall::Processing);
const char* const kEventLabel = PluginCallName(PluginCall::Event);

template <PluginCall kCall, class Body>
inline void BlockCall(Engine& engine, Instance& inst, Body&& body) {
    static_assert(kCall == PluginCall::Event || kCall == PluginCall::Processing, "the block loop's calls");
    const char* const label = kCall == PluginCall::Event ? kEventLabel : kProcessingLabel;
    ThreadCalls& calls = t_calls;
    calls.label = label;
    NameCall(label);
    calls.instance = &inst;
    body();
    if (ReadFpControl() != engine.host_fp) {
        engine.FpChanged(inst.id, kCall);
    }
}

// For one block: the host's floating-point state and this engine as the one whose calls are under way;
// the caller's state and call names come back after.
class BlockScope {
public:
    explicit BlockScope(Engine& engine) : m_outer(t_calls) { t_calls.engine = &engine; }
    ~BlockScope() {
        t_calls = m_outer;
        if (m_outer.label != nullptr) {
            NameCall(m_outer.label);
        }
    }
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

private:
    HostFpScope m_fp;
    ThreadCalls m_outer;
};

// Takes the instance's earliest event and delivers it: the value store it carries, then the event entry.
// kChecked: with the call log and the watcher as they are set; without, for a patch that has neither,
// which the caller knows once for a run of due events.
template <bool kChecked>
void DeliverNext(Engine& engine, Instance& inst) {
    // Stored from the queue's own record; the plug-in is handed a copy of the event, made before the
    // record is given up (what the plug-in queues while it is called may reuse it).
    const QueuedEvent& queued = inst.queue.front();
    const uint64_t stamp = queued.stamp;
    engine.now = stamp;
    if (inst.last_forwarded.waiting && queued.order == inst.last_forwarded.order) {
        inst.last_forwarded.waiting = false;
    }
    if (queued.write.kind != PendingWrite::Kind::None) {
        engine.ApplyWrite(inst, queued.write);
    }
    SeEvent event = queued.event();
    inst.queue.pop();
    inst.asleep = false;
    if constexpr (kChecked) {
        if (engine.record_calls) {
            Activity a;
            a.kind = Activity::Kind::Event;
            a.instance = inst.id;
            a.clock = stamp;
            a.event = event;
            engine.activity.push_back(a);
        }
        if (engine.watcher != nullptr) {
            int32_t audio_index = -1;
            if (event.event_type == EV_PIN_STATUS) {
                audio_index = static_cast<int32_t>(reinterpret_cast<intptr_t>(event.ptr_value));
            } else if (event.event_type == EV_MIDI) {
                audio_index = event.int_value2 & 0xFFFF;
            }
            const bool named = audio_index >= 0 && audio_index < static_cast<int32_t>(inst.audio_pins.size());
            engine.watcher->on_deliver(inst.id, stamp, event,
                                       named ? inst.audio_pins[static_cast<size_t>(audio_index)] : -1);
        }
    }
    if (inst.audio->event_handler_ptr == nullptr) {
        engine.Fault(inst.Name() + ": the record has no event entry");
        return;
    }
    SEEventFn entry = reinterpret_cast<SEEventFn>(inst.audio->event_handler_ptr);
    void* object = inst.audio->object;
    if constexpr (kChecked) {
        if (engine.watcher != nullptr) {
            CallScope scope(engine, inst.id, PluginCall::Event);
            entry(object, &event);
            return;
        }
    }
    BlockCall<PluginCall::Event>(engine, inst, [&] { entry(object, &event); });
}

// Delivers every event of the instance due at `pos`, in queue order.
template <bool kChecked>
void DeliverDue(Engine& engine, Instance& inst, uint64_t pos) {
    do {
        DeliverNext<kChecked>(engine, inst);
    } while (inst.queue.next_stamp() <= pos);
}

}  // namespace

void EventQueue::PushSlow(uint64_t stamp, const SeEvent& event, const PendingWrite& write) {
    if (stamp >= m_last_stamp) {
        Grow();
        QueuedEvent* queued = append(stamp);
        queued->set_event(event);
        queued->write = write;
        return;
    }
    m_next_stamp = std::min(m_next_stamp, stamp);
    QueuedEvent queued;
    queued.stamp = stamp;
    queued.order = m_next_order++;
    queued.set_event(event);
    queued.write = write;
    m_heap.push_back(queued);
    std::push_heap(m_heap.begin(), m_heap.end(), Later);
}

bool EventQueue::RingFirst() const { return m_count != 0 && Later(m_heap.front(), m_ring[m_head]); }

void EventQueue::PopMerged() {
    if (RingFirst()) {
        PopRing();
    } else {
        std::pop_heap(m_heap.begin(), m_heap.end(), Later);
        m_heap.pop_back();
    }
    m_next_stamp = m_count != 0 ? m_ring[m_head].stamp : UINT64_MAX;
    if (!m_heap.empty()) {
        m_next_stamp = std::min(m_next_stamp, m_heap.front().stamp);
    }
}

void EventQueue::Grow() {
    std::vector<QueuedEvent> ring(std::max<size_t>(16, 2 * m_ring.size()));
    for (size_t i = 0; i < m_count; ++i) {
        ring[i] = m_ring[(m_head + i) & m_mask];
    }
    m_ring.swap(ring);
    m_capacity = m_ring.size();
    m_mask = m_capacity - 1;
    m_head = 0;
}

void EventQueue::reserve(size_t count) {
    while (m_capacity < count) {
        Grow();
    }
    m_heap.reserve(count);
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
        BlockCall<PluginCall::Processing>(*this, inst,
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
    if (inst.asleep && watcher == nullptr && inst.queue.next_stamp() >= end) {
        inst.position = end;
        return;
    }
    inst.position = pos;
    while (pos < end) {
        if (inst.queue.next_stamp() <= pos) {
            if (watcher == nullptr && !record_calls) {
                DeliverDue<false>(*this, inst, pos);
            } else {
                DeliverDue<true>(*this, inst, pos);
            }
        }
        uint64_t next = std::min(end, inst.queue.next_stamp());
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
