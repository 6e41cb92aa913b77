// The host's answers to the callbacks of audio-side (HC_*) and GUI-side (GH_*) objects. Every call is
// recorded; a call that names what does not exist is answered 0 and recorded as a fault.
#include <algorithm>
#include <cstring>

#include "engine.h"
#include "sehost/pin_values.h"

namespace sehost {
namespace detail {

namespace {

// The description index of the pin a callback names, or -1.
int NamedPin(const Instance& inst, bool gui, int32_t opcode, int32_t index) {
    // A GUI callback's index is already a description index, so it is only range-checked: index 3
    // on an instance with 5 pins gives 3, and index 5 gives -1.
    if (gui) {
        return index >= 0 && index < static_cast<int32_t>(inst.pins.size()) ? index : -1;
    }
    // An audio callback's index is an audio-side index, mapped through audio_pins to a description
    // index. Only these five opcodes name a pin; any other opcode gives -1 even when its index is
    // in range.
    switch (opcode) {
        case HC_SET_PIN_STATUS:
        case HC_IS_PIN_CONNECTED:
        case HC_SEND_MIDI:
        case HC_GET_PIN_BUFFER:
        case HC_GET_BUFFER_START:
            return index >= 0 && index < static_cast<int32_t>(inst.audio_pins.size())
                       ? inst.audio_pins[static_cast<size_t>(index)]
                       : -1;
        default:
            return -1;
    }
}

}  // namespace

// Every host callback, either side: shown to the watcher, recorded, answered, and the answer shown.
intptr_t Engine::OnCall(Instance& inst, bool gui, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // With no watcher and no recording, the call is answered directly, and no CallbackInfo or
    // HostCall is built.
    if (watcher == nullptr && !record_calls) {
        return gui ? AnswerGui(inst, opcode, index, value, ptr, opt) : AnswerAudio(inst, opcode, index, value, ptr);
    }
    CallbackInfo info;
    // The CallbackInfo is filled only for a watcher; without one it stays default and is never
    // read.
    if (watcher != nullptr) {
        info.instance = inst.id;
        info.gui = gui;
        info.record = gui ? static_cast<const void*>(inst.gui) : static_cast<const void*>(inst.audio);
        info.opcode = opcode;
        info.index = index;
        info.pin = NamedPin(inst, gui, opcode, index);
        info.value = value;
        info.ptr = ptr;
        info.opt = opt;
        info.now = now;
        info.run_end = run_end;
        info.in_process = in_process;
        // Status and MIDI reports carry the plug-in's 32-bit clock in ptr, and a queued event
        // carries it in its time_stamp. Both are widened as AnswerAudio widens them, so the
        // watcher sees the same host clock the answer uses.
        if (!gui && (opcode == HC_SET_PIN_STATUS || opcode == HC_SEND_MIDI)) {
            info.stamp = Widen(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
        } else if (!gui && opcode == HC_QUEUE_EVENT && ptr != nullptr) {
            SeEvent event;
            std::memcpy(&event, ptr, sizeof event);
            info.stamp = Widen(event.time_stamp);
        }
        watcher->on_callback(info);
    }
    // The call is recorded before it is answered, so nested calls land after it. Its index is kept
    // rather than a reference, because an index stays valid across a later push_back while a
    // reference may not.
    size_t slot = 0;
    if (record_calls) {
        HostCall call;
        call.instance = inst.id;
        call.gui = gui;
        call.opcode = opcode;
        call.index = index;
        call.value = value;
        call.ptr = reinterpret_cast<uintptr_t>(ptr);
        call.opt = opt;
        // This is the host clock cut to 32 bits, without start_clock added, so it differs from the
        // clock the plug-in sees.
        call.clock = static_cast<uint32_t>(now);
        slot = calls.size();
        calls.push_back(call);
    }
    const intptr_t result =
        gui ? AnswerGui(inst, opcode, index, value, ptr, opt) : AnswerAudio(inst, opcode, index, value, ptr);
    if (record_calls) {
        // The answer is stored into the record pushed above once it is known.
        calls[slot].result = result;
    }
    if (watcher != nullptr) {
        // after_callback receives the same info that on_callback saw, together with the answer.
        watcher->after_callback(info, result);
    }
    return result;
}

intptr_t Engine::OnAudioCall(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return OnCall(inst, false, opcode, index, value, ptr, opt);
}

intptr_t Engine::AnswerAudio(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr) {
    switch (opcode) {
        case HC_SET_PIN_STATUS: {
            const int pin = AudioPin(inst, index, "HC_SET_PIN_STATUS");
            if (pin < 0) {
                return 0;
            }
            PinState& p = inst.pins[static_cast<size_t>(pin)];
            // ptr holds the plug-in's 32-bit clock, not a pointer; Widen turns it into the nearest
            // host clock.
            const uint64_t at = Widen(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
            // A status on an input is a fault, but it is still recorded and forwarded along the
            // pin's downstream wires.
            if (!p.info->is_output()) {
                Fault(inst.PinName(pin) + ": HC_SET_PIN_STATUS for an input");
            }
            if (record_outputs) {
                p.statuses.push_back(StatusReport{static_cast<uint32_t>(at), static_cast<state_type>(value)});
            }
            // Each wire from this output gets a status event on the downstream input at the same
            // clock.
            for (const Endpoint& d : p.downstream) {
                Instance& target = *instances[static_cast<size_t>(d.instance)];
                // A downstream instance that has already run past `at` gets the event in its past.
                // This is recorded as a fault, but the event is still queued.
                if (at < target.position) {
                    Fault(inst.PinName(pin) + ": status at " + std::to_string(at) + " reaches " + target.Name() +
                          " already at " + std::to_string(target.position));
                }
                Instance::ForwardedStatus& last = target.last_forwarded;
                const Endpoint source{inst.id, pin};
                // A repeat is skipped only while the target's last queued event is still this
                // forwarded status, that is, while nothing has been queued on the target since. It
                // must also match in stamp, pin, state and source. For example, two reports of
                // state 2 at clock 100 through one wire queue one event.
                if (last.waiting && last.order == target.queue.last_order() && last.stamp == at && last.pin == d.pin &&
                    last.state == value && last.source == source) {
                    continue;  // the same status, already next in line at the same clock
                }
                // CopyFrom reads the upstream output's value at delivery, not now, so a joined
                // report still delivers the value current at that time.
                PendingWrite write;
                write.kind = PendingWrite::Kind::CopyFrom;
                write.source = source;
                QueueStatus(target, d.pin, at, static_cast<state_type>(value), write);
                // The forwarded status is noted only after QueueStatus, so that last.order is the
                // order number of the event just queued.
                last.waiting = true;
                last.order = target.queue.last_order();
                last.stamp = at;
                last.pin = d.pin;
                last.state = value;
                last.source = source;
            }
            return 0;
        }
        case HC_IS_PIN_CONNECTED: {
            const int pin = AudioPin(inst, index, "HC_IS_PIN_CONNECTED");
            if (pin < 0) {
                return 0;
            }
            const PinState& p = inst.pins[static_cast<size_t>(pin)];
            // A caller's override wins, including an override of 0 on a wired pin.
            if (p.connected_override >= 0) {
                return p.connected_override;
            }
            // A pin counts as connected when it has any wire, audio-side in either direction or
            // GUI.
            return (!p.downstream.empty() || !p.upstream.empty() || !p.gui_links.empty()) ? 1 : 0;
        }
        case HC_GET_SAMPLE_CLOCK:
            return static_cast<intptr_t>(Visible(now));
        case HC_SEND_MIDI: {
            const int pin = AudioPin(inst, index, "HC_SEND_MIDI");
            if (pin < 0) {
                return 0;
            }
            PinState& p = inst.pins[static_cast<size_t>(pin)];
            const uint64_t at = Widen(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
            // A pin that is not a MIDI output is a fault, but the message is still recorded,
            // passed to the sink and forwarded.
            if (p.info->datatype != DT_MIDI || !p.info->is_output()) {
                Fault(inst.PinName(pin) + ": HC_SEND_MIDI on a pin that is not a MIDI output");
            }
            if (record_outputs) {
                p.midi.push_back(MidiMessage{static_cast<uint32_t>(at), static_cast<uint32_t>(value)});
            }
            // The sink receives the full 64-bit host clock, while the recorded copy keeps only 32
            // bits.
            if (midi_sink) {
                midi_sink(inst.id, pin, at, static_cast<uint32_t>(value));
            }
            for (const Endpoint& d : p.downstream) {
                Instance& target = *instances[static_cast<size_t>(d.instance)];
                if (at < target.position) {
                    Fault(inst.PinName(pin) + ": MIDI at " + std::to_string(at) + " reaches " + target.Name() +
                          " already at " + std::to_string(target.position));
                }
                // The downstream event names the target's audio-side index of the input in
                // int_value2 and carries the MIDI message in int_value1.
                const int32_t target_index = target.pins[static_cast<size_t>(d.pin)].info->audio_index;
                Queue(target, at, SeEvent(0, EV_MIDI, value, target_index, nullptr));
            }
            return 0;
        }
        case HC_GET_PIN_BUFFER: {
            const int pin = AudioPin(inst, index, "HC_GET_PIN_BUFFER");
            if (pin < 0) {
                return 0;
            }
            const PinState& p = inst.pins[static_cast<size_t>(pin)];
            // A pin with no sample buffer gets a fault and the answer 0, not a null pointer cast.
            if (p.buffer == nullptr) {
                Fault(inst.PinName(pin) + ": HC_GET_PIN_BUFFER for a pin without a sample buffer");
                return 0;
            }
            return reinterpret_cast<intptr_t>(p.buffer);
        }
        case HC_GET_BUFFER_START:
            // A late event (stamped before this block, recorded as a fault) reads element 0 rather
            // than memory before the buffer.
            return static_cast<intptr_t>(Visible(std::min(block_start, now)));
        case HC_SLEEP:
            // Only a processing call knows that nothing is left to compute; a request from an event
            // delivery or from open would stop the instance before it has seen its inputs.
            if (!in_process) {
                Fault(inst.Name() + ": HC_SLEEP outside a processing call");
            } else if (honour_sleep) {
                // With honour_sleep off, a valid request is answered 0 and has no effect.
                inst.asleep = true;
            }
            return 0;
        case HC_GET_PIN_COUNT:
            // This counts only audio-side pins, which can be fewer than inst.pins.
            return static_cast<intptr_t>(inst.audio_pins.size());
        case HC_QUEUE_EVENT: {
            if (ptr == nullptr) {
                Fault(inst.Name() + ": HC_QUEUE_EVENT without an event");
                return 0;
            }
            SeEvent event;
            // The event is copied out of the plug-in's memory before anything else is done with
            // it.
            std::memcpy(&event, ptr, sizeof event);
            const uint64_t at = Widen(event.time_stamp);
            // An event stamped in the past is a fault but is still queued on the calling instance.
            if (at < now) {
                Fault(inst.Name() + ": event queued for " + std::to_string(at) + ", before the present clock " +
                      std::to_string(now));
            }
            Queue(inst, at, event);
            return 0;
        }
        case HC_PROCESS_CHANGED:
            // Only counted; nothing else reacts to it here.
            ++inst.process_changes;
            return 0;
        default:
            return 0;  // unknown opcodes: recorded, answered 0
    }
}

intptr_t Engine::OnGuiCall(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return OnCall(inst, true, opcode, index, value, ptr, opt);
}

PinState* Engine::GuiPin(Instance& inst, int32_t index, const char* what) {
    // A GUI index is a description index. An out-of-range index is a fault and answers null, so
    // the callback returns 0.
    if (index < 0 || index >= static_cast<int32_t>(inst.pins.size())) {
        Fault(inst.Name() + ": " + what + " names pin " + std::to_string(index) + " of " +
              std::to_string(inst.pins.size()));
        return nullptr;
    }
    PinState& pin = inst.pins[static_cast<size_t>(index)];
    // A pin without IO_UI_COMMUNICATION is a fault but is still returned, so the call goes ahead
    // on it.
    if (!pin.info->is_gui()) {
        Fault(inst.PinName(index) + ": " + what + " for a pin without IO_UI_COMMUNICATION");
    }
    return &pin;
}

intptr_t Engine::AnswerGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (opcode) {
        case GH_GET_PIN_VALUE: {
            PinState* pin = GuiPin(inst, index, "GH_GET_PIN_VALUE");
            // With an unknown pin or a null destination, nothing is written.
            if (pin == nullptr || ptr == nullptr) {
                return 0;
            }
            if (pin->gui.kind == PinValue::Kind::Float) {
                // Four raw bytes are copied either way, so a float pin gives its float bits and
                // any other kind gives its int.
                std::memcpy(ptr, &pin->gui.f, 4);
            } else {
                std::memcpy(ptr, &pin->gui.i, 4);
            }
            return 0;
        }
        case GH_SET_PIN_VALUE: {
            PinState* pin = GuiPin(inst, index, "GH_SET_PIN_VALUE");
            if (pin == nullptr) {
                return 0;
            }
            // The stored value's kind decides which argument is read: opt for a float pin, value
            // otherwise.
            const PinValue v = pin->gui.kind == PinValue::Kind::Float ? PinValue::Float(opt) : PinValue::Int(value);
            // notify_origin is false, so every pin of the net except the writer's own takes the
            // value and is notified.
            SetGuiNet(Endpoint{inst.id, index}, v, false);
            return 0;
        }
        case GH_GET_PIN_TEXT: {
            PinState* pin = GuiPin(inst, index, "GH_GET_PIN_TEXT");
            // The text lives in text_answer, so the returned pointer stays valid until the next
            // GH_GET_PIN_TEXT. An unknown pin yields a pointer to an empty string, not 0.
            text_answer = pin ? pin->gui.text : std::string();
            return reinterpret_cast<intptr_t>(text_answer.c_str());
        }
        case GH_SET_PIN_TEXT: {
            PinState* pin = GuiPin(inst, index, "GH_SET_PIN_TEXT");
            if (pin == nullptr) {
                return 0;
            }
            PinValue v;
            v.kind = PinValue::Kind::Text;
            // A null text is stored as an empty string.
            v.text = ptr ? std::string(static_cast<const char*>(ptr)) : std::string();
            SetGuiNet(Endpoint{inst.id, index}, v, false);
            return 0;
        }
        case GH_GET_PIN_EXTRA_DATA: {
            PinState* pin = GuiPin(inst, index, "GH_GET_PIN_EXTRA_DATA");
            if (pin == nullptr) {
                return 0;
            }
            if (ptr == nullptr) {
                // A null buffer asks for the size in char16_t units, including the terminator:
                // "abc" answers 4.
                return static_cast<intptr_t>(pin->extra.size() + 1);
            }
            if (value <= 0) {
                return 0;
            }
            // At most value-1 characters are copied, followed by a terminator. With value 3 and
            // extra "abcd", the output is "ab" and a terminator. A value of 0 or less writes
            // nothing.
            const size_t chars = std::min(pin->extra.size(), static_cast<size_t>(value) - 1);
            auto* out = static_cast<char16_t*>(ptr);
            std::copy(pin->extra.begin(), pin->extra.begin() + static_cast<std::ptrdiff_t>(chars), out);
            out[chars] = u'\0';
            return 0;
        }
        case GH_SET_CAPTURE:
            // Capture is kept per window-info pointer. GH_GET_CAPTURE answers 1 only for a pointer
            // that was set and not since released.
            capture[ptr] = true;
            return 0;
        case GH_RELEASE_CAPTURE:
            capture[ptr] = false;
            return 0;
        case GH_GET_CAPTURE: {
            const auto it = capture.find(ptr);
            return (it != capture.end() && it->second) ? 1 : 0;
        }
        case GH_SET_IDLE:
            // Any non-zero index turns idle on; 0 turns it off.
            inst.idle_on = index != 0;
            return 0;
        case GH_CREATE_PIN:
            return 0;  // recorded only
        default:
            return 0;
    }
}

}  // namespace detail
}  // namespace sehost
