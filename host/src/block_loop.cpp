// The event queue and the one sample-accurate block loop. Every sample the host processes goes through
// Engine::ProcessBlock: unwired audio inputs are filled for the block, then each instance in wire order
// runs the block in pieces cut at its events' stamps (deliver what is due, process up to the next stamp,
// again), then audio outputs are recorded.
#include <algorithm>

#include "engine.h"
#include "sehost/pin_values.h"

namespace sehost {
namespace detail {

namespace {
// Heap order: the event that comes later is "less", so the earliest is at the front.
bool Later(const QueuedEvent& a, const QueuedEvent& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.order > b.order;
}
}  // namespace

void EventQueue::push(uint64_t stamp, const SeEvent& event, const PendingWrite& write) {
    QueuedEvent queued;
    queued.stamp = stamp;
    queued.order = m_next_order++;
    queued.event = event;
    queued.write = write;
    m_heap.push_back(queued);
    std::push_heap(m_heap.begin(), m_heap.end(), Later);
}

QueuedEvent EventQueue::pop() {
    std::pop_heap(m_heap.begin(), m_heap.end(), Later);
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
    CallScope scope(*this, inst.id, PluginCall::Event);
    reinterpret_cast<SEEventFn>(inst.audio->event_handler_ptr)(inst.audio->object, &event);
}

void Engine::Process(Instance& inst, uint64_t pos, uint64_t end) {
    now = pos;
    // Read just before the call: HC_PROCESS_CHANGED may have come from any earlier call.
    void* function = inst.audio->sub_process_ptr;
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
    ++inst.process_calls;
    if (function == nullptr) {
        Fault(inst.Name() + ": the record has no processing function");
        return;
    }
    const uint64_t outer_end = run_end;
    run_end = end;
    in_process = true;
    {
        CallScope scope(*this, inst.id, PluginCall::Processing);
        reinterpret_cast<SEProcessFn>(function)(inst.audio->object, offset, frames);
    }
    in_process = false;
    run_end = outer_end;
}

void Engine::RunInstance(Instance& inst, uint64_t end) {
    uint64_t pos = block_start;
    inst.position = pos;
    while (pos < end) {
        while (!inst.queue.empty() && inst.queue.next_stamp() <= pos) {
            QueuedEvent queued = inst.queue.pop();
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

void Engine::ProcessBlock(uint32_t frames) {
    block_start = clock;
    now = clock;
    const uint64_t end = clock + frames;
    run_end = end;
    for (auto& inst : instances) {
        for (PinState& pin : inst->pins) {
            if (pin.info->datatype == DT_FSAMPLE && pin.info->audio_index >= 0 && !pin.info->is_output() &&
                pin.upstream.empty()) {
                pin.sources.Fill(pin.buffer, block_start, frames);
            }
        }
    }
    for (int id : order) {
        Instance& inst = *instances[static_cast<size_t>(id)];
        if (inst.audio != nullptr) {
            RunInstance(inst, end);
        }
    }
    if (record_outputs) {
        for (auto& inst : instances) {
            for (PinState& pin : inst->pins) {
                if (pin.info->datatype == DT_FSAMPLE && pin.info->audio_index >= 0 && pin.info->is_output()) {
                    pin.recorded.insert(pin.recorded.end(), pin.buffer, pin.buffer + frames);
                }
            }
        }
    }
    const uint64_t start = block_start;
    clock = end;
    now = clock;
    block_start = clock;
    if (block_hook) {
        block_hook(start, static_cast<int32_t>(frames));
    }
}

}  // namespace detail
}  // namespace sehost
