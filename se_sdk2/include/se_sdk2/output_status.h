/// @file
/// se_sdk2::OutputStatus: the status reports of a module's outputs and its sleep, from a declaration of
/// how each output is produced.
///
/// Every output has a status the host passes on to what it is wired to (ST_STREAMING, ST_ONE_OFF,
/// ST_STOPPED), and a module whose outputs are all static, with a whole block of their values written,
/// may ask to sleep. Keeping both right by hand means remembering each output's last report, reporting
/// a one-off on every change of a static output, and counting samples towards sleep. Here the module
/// says once, in open(), how each output comes about:
///
///   - Follows(out, {inputs}): a function of those inputs at the same sample (no inputs named: of every
///     input). It streams while one of them streams, and changes once when one of them changes once.
///   - Held(out): changes only when the module says so (Changed), at an event or a sample it chooses:
///     a sample-and-hold, a value set by MIDI.
///   - Computed(out): changes on its own while the module says it is moving (Moving), and holds once it
///     has settled (Settled): a glide, an envelope.
///
/// and then makes three kinds of call:
///
///   - InputChanged(pin) first thing in OnPlugStateChange;
///   - Changed / Moving / Settled where a Held or Computed output starts or stops changing;
///   - Processed(sample_frames) at the end of every processing function.
///
/// Reports go out from processing and event calls only (never from open). Each output's first report
/// stands at the first sample the module processes: the first Processed, or an earlier Changed, Moving
/// or Settled, reports every output not yet reported there, before the change, wherever the host cut
/// the first call and whatever its block size. The module asks to sleep once no input streams, no output streams, and a
/// whole block has been written since the last change. No call allocates; each costs a few comparisons and, where a
/// status changes, one host call.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "SEModule_base.h"
#include "SEPin.h"

namespace se_sdk2 {

class OutputStatus {
public:
    /// Outputs one helper keeps; input pins are told apart by audio-side index below 64.
    static constexpr int kMaxOutputs = 16;

    enum class Produced : uint8_t { Follows, Held, Computed };

    explicit OutputStatus(SEModule_base* module) : m_module(module) {}

    /// Declarations, in open() after SEModule_base::open().
    void Follows(SEPin* output, std::initializer_list<SEPin*> inputs = {}) {
        Output* o = Add(output, Produced::Follows);
        if (o == nullptr) {
            return;
        }
        o->inputs = 0;
        for (SEPin* input : inputs) {
            o->inputs |= Bit(input);
        }
        if (inputs.size() == 0) {
            o->inputs = ~uint64_t{0};
        }
    }
    void Held(SEPin* output) { Add(output, Produced::Held); }
    /// `moving`: whether the output changes from the start (a Computed output starts settled unless told).
    void Computed(SEPin* output, bool moving = false) {
        Output* o = Add(output, Produced::Computed);
        if (o != nullptr) {
            o->moving = moving;
        }
    }

    /// From OnPlugStateChange: `input` has a new status (its getStatus()). Reports each output that follows it.
    void InputChanged(SEPin* input) {
        const uint64_t bit = Bit(input);
        SE_CHECK_ADVISED(bit != 0, "bit != 0", "se_sdk2/output_status",
                         "OutputStatus tells inputs apart by audio-side index below 64; this one is beyond");
        const state_type state = StatusOf(input);
        if (state == ST_STREAMING) {
            m_streaming_inputs |= bit;
        } else {
            m_streaming_inputs &= ~bit;
        }
        for (int i = 0; i < m_count; ++i) {
            Output& o = m_outputs[i];
            if (o.produced == Produced::Follows && (o.inputs & bit) != 0) {
                Report(o, (o.inputs & m_streaming_inputs) != 0 ? ST_STREAMING : ST_ONE_OFF, 0);
            }
        }
        Wait(0);
    }

    /// A Held or Computed output took a new value at sample `offset` of the running processing call (0
    /// in an event call) and holds it.
    void Changed(SEPin* output, int32_t offset = 0) {
        if (Output* o = Find(output)) {
            Start();
            o->moving = false;
            Report(*o, ST_ONE_OFF, offset);
            // A whole block from the change on, and this call holds only sample_frames - offset of it.
            Wait(offset);
        }
    }
    /// A Computed output changes sample by sample from `offset` on.
    void Moving(SEPin* output, int32_t offset = 0) {
        if (Output* o = Find(output)) {
            Start();
            o->moving = true;
            Report(*o, ST_STREAMING, offset);
        }
    }
    /// A Computed output reached the value it holds, at `offset`.
    void Settled(SEPin* output, int32_t offset = 0) { Changed(output, offset); }

    /// Whether an output changes sample by sample now (Follows: an input it follows streams).
    bool Streaming(const SEPin* output) const {
        for (int i = 0; i < m_count; ++i) {
            if (m_outputs[i].pin == output) {
                return m_outputs[i].reported == ST_STREAMING;
            }
        }
        return false;
    }
    /// Whether any input streams.
    bool AnyInputStreaming() const { return m_streaming_inputs != 0; }
    /// Whether any output streams, or any input (a Held output may be watching it sample by sample).
    bool AnyStreaming() const {
        if (m_streaming_inputs != 0) {
            return true;
        }
        for (int i = 0; i < m_count; ++i) {
            if (m_outputs[i].reported == ST_STREAMING) {
                return true;
            }
        }
        return false;
    }

    /// At the end of every processing function, after the outputs of these samples are written.
    void Processed(int32_t sample_frames) {
        Start();
        if (AnyStreaming()) {
            Wait(0);
            return;
        }
        // Asleep, the module writes nothing and the host keeps showing its buffers: they must hold the
        // static values throughout, so sleep waits until a whole block of them has been written.
        m_countdown -= sample_frames;
        if (m_countdown <= 0) {
            m_countdown = 0;
            m_module->CallHost(HC_SLEEP);
        }
    }

private:
    struct Output {
        SEPin* pin = nullptr;
        Produced produced = Produced::Follows;
        uint64_t inputs = 0;  // Follows: bits by audio-side input index
        bool moving = false;  // Computed: changes on its own
        bool reported_once = false;
        state_type reported = ST_STOPPED;
    };

    // The two things about a pin that the helper reads.
    static state_type StatusOf(const SEPin* pin) { return pin->getStatus(); }
    static int32_t IndexOf(const SEPin* pin) { return pin->getPlugIndex(); }
    static uint64_t Bit(const SEPin* pin) {
        const int32_t index = IndexOf(pin);
        return index >= 0 && index < 64 ? uint64_t{1} << index : 0;
    }

    Output* Add(SEPin* pin, Produced produced) {
        SE_CHECK_ADVISED(m_count < kMaxOutputs, "m_count < kMaxOutputs", "se_sdk2/output_status",
                         "more outputs than one OutputStatus keeps: use a second one");
        if (pin == nullptr || m_count >= kMaxOutputs) {
            return nullptr;
        }
        Output& o = m_outputs[m_count++];
        o = Output();
        o.pin = pin;
        o.produced = produced;
        return &o;
    }

    Output* Find(const SEPin* pin) {
        for (int i = 0; i < m_count; ++i) {
            if (m_outputs[i].pin == pin) {
                return &m_outputs[i];
            }
        }
        return nullptr;
    }

    // A report is sent when the status differs from the last one, and for every one-off: each one-off is
    // a new value.
    void Report(Output& o, state_type state, int32_t offset) {
        if (o.reported_once && state == ST_STREAMING && o.reported == ST_STREAMING) {
            return;
        }
        o.pin->TransmitStatusChange(m_module->SampleClock() + static_cast<uint32_t>(offset), state);
        o.reported = state;
        o.reported_once = true;
    }

    // The opening reports, once, at offset 0 of the present call: every output that no input change has
    // reported yet, as declared, the one about to report a change included (even a change at offset 0:
    // whether another output's change came first in the call depends on the block size, so the opening
    // must not).
    void Start() {
        if (m_started) {
            return;
        }
        m_started = true;
        for (int i = 0; i < m_count; ++i) {
            Output& o = m_outputs[i];
            if (o.reported_once) {
                continue;
            }
            const bool streams = o.produced == Produced::Follows    ? (o.inputs & m_streaming_inputs) != 0
                                 : o.produced == Produced::Computed ? o.moving
                                                                    : false;
            Report(o, streams ? ST_STREAMING : ST_ONE_OFF, 0);
        }
        Wait(0);
    }

    // Sleep waits for a whole block written from sample `offset` of the running call on. A wait already
    // longer stands: it belongs to a later change in the same call.
    void Wait(int32_t offset) {
        const int32_t samples = m_module->getBlockSize() + offset;
        m_countdown = m_countdown > samples ? m_countdown : samples;
    }

    SEModule_base* m_module;
    Output m_outputs[kMaxOutputs];
    int m_count = 0;
    uint64_t m_streaming_inputs = 0;
    int32_t m_countdown = 0;
    bool m_started = false;
};

}  // namespace se_sdk2
