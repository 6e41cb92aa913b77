/*
 * Keeps a module's LV2 port buffers and its instance in the patch in step. Prepare sizes the
 * per-port state at load time. Attach chooses starting sources before the patch starts, and
 * Reserve re-announces settings after it starts. Each run then calls BeginRun for changes,
 * MarkProcessed and CopyBlock for each block, and WriteControlOutputs or Silence. m_data holds the
 * host's connect_port pointers, and the streaming callbacks and copies read them live, so they
 * must point at the current run's buffers.
 */
#include "port_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace selv2 {

void PortFeed::Prepare(const ModulePorts& ports, size_t pins, int32_t block_size) {
    m_ports = &ports;
    const size_t count = ports.ports.size();
    // NaN marks a control that has had no value passed on yet.
    m_data.assign(count, nullptr);
    m_sent.assign(count, NAN);
    m_streamed.assign(count, 0);
    m_value_pins.assign(count, sehost::Patch::ValuePin());
    m_held.assign(count, 0.0f);
    // Pins with no port stay -1; each port's pin must be below `pins`, since it indexes this table
    // directly.
    m_port_of_pin.assign(pins, -1);
    for (size_t p = 0; p < count; ++p) {
        m_port_of_pin[static_cast<size_t>(ports.ports[p].pin)] = static_cast<int>(p);
    }
    // One flag per sample of a block, so a block may not exceed block_size frames.
    m_processed.assign(static_cast<size_t>(block_size), 0);
}

// A signal input's source from `clock` on: the host's buffer when it is connected, else 0.
void PortFeed::SourceFor(size_t p, std::optional<uint64_t> clock) {
    const int pin = m_ports->ports[p].pin;
    // The choice is recorded so that BeginRun can detect a later connect or disconnect.
    m_streamed[p] = m_data[p] != nullptr;
    if (m_streamed[p] == 0) {
        m_patch->set_audio(m_instance, pin, 0.0f, clock);
        return;
    }
    m_patch->stream_audio_blocks(
        m_instance, pin,
        [this, p](uint64_t at, float* out, int32_t frames) {
            // The pointer is re-read on each call. A block at clock `at` lies at at - m_run_base
            // in the host's buffer: with run base 1000, the block at 1032 copies from sample 32. A
            // port disconnected since its source was chosen yields zeros until the next BeginRun
            // switches it.
            const auto* in = static_cast<const float*>(m_data[p]);
            if (in != nullptr) {
                std::memcpy(out, in + (at - m_run_base), sizeof(float) * static_cast<size_t>(frames));
            } else {
                std::fill_n(out, frames, 0.0f);
            }
        },
        clock);
}

void PortFeed::Attach(sehost::Patch& patch, int instance) {
    m_patch = &patch;
    m_instance = instance;
    // Clocks count from 0 until the first BeginRun sets the run's base.
    m_run_base = 0;
    for (size_t p = 0; p < m_ports->ports.size(); ++p) {
        const Port& port = m_ports->ports[p];
        const auto* value = static_cast<const float*>(m_data[p]);
        const bool has_value = value != nullptr && !std::isnan(*value);
        // What the module starts with: the port's value, else its default. A host that connects or sets
        // the port only after activation passes on a change at the first run's first frame, as a patch's
        // step at clock 0 would; the default itself is no change.
        m_sent[p] = has_value ? *value : port.default_value;
        m_held[p] = 0.0f;
        switch (port.kind) {
            case PortKind::AudioIn:
            case PortKind::CvIn:
                SourceFor(p, std::nullopt);
                break;
            case PortKind::SettingIn:
                patch.set_audio(instance, port.pin,
                                static_cast<float>(PinValueFromPort(port, has_value ? *value : NAN)));
                break;
            case PortKind::ControlIn:
                // The pin is resolved once here, so that BeginRun can set it during a run without
                // a lookup.
                m_value_pins[p] = patch.value_pin(instance, port.pin);
                if (has_value) {
                    patch.set_value(m_value_pins[p], PinValueFromPort(port, *value));
                }
                break;
            default:
                break;
        }
    }
    std::fill(m_processed.begin(), m_processed.end(), 0);
    m_processed_count = 0;
}

void PortFeed::Reserve() {
    // A setting holds its input through the core's list of sources, which keeps a source that is over
    // until the block after the next change: a run that changes it needs room for a few. The same value
    // again from clock 0 makes that room now (the module sees its start value announced once more).
    constexpr int kSourcesAtOnce = 4;
    for (size_t p = 0; p < m_ports->ports.size(); ++p) {
        const Port& port = m_ports->ports[p];
        if (port.kind == PortKind::SettingIn) {
            // m_sent holds the port's value or, without one, its default, converted as BeginRun
            // would convert it.
            const float sample = static_cast<float>(PinValueFromPort(port, m_sent[p]));
            for (int i = 0; i < kSourcesAtOnce; ++i) m_patch->set_audio(m_instance, port.pin, sample, 0);
        }
    }
}

void PortFeed::BeginRun(uint64_t run_base, size_t& queued) {
    m_run_base = run_base;
    for (size_t p = 0; p < m_ports->ports.size(); ++p) {
        const Port& port = m_ports->ports[p];
        switch (port.kind) {
            case PortKind::AudioIn:
            case PortKind::CvIn:
                // The connection changed since the source was chosen. For example, a CV input
                // connected after the last run switches from the held 0 to streaming at this run's
                // first frame.
                if ((m_data[p] != nullptr) != (m_streamed[p] != 0)) {
                    SourceFor(p, run_base);
                    ++queued;
                }
                break;
            case PortKind::SettingIn:
            case PortKind::ControlIn: {
                if (m_data[p] == nullptr) {
                    break;
                }
                const float value = *static_cast<const float*>(m_data[p]);
                // An exact repeat queues nothing, so unchanged controls cost no event per run; NaN
                // is treated as no value.
                if (std::isnan(value) || value == m_sent[p]) {
                    break;
                }
                m_sent[p] = value;
                if (port.kind == PortKind::SettingIn) {
                    m_patch->set_audio(m_instance, port.pin, static_cast<float>(PinValueFromPort(port, value)),
                                       run_base);
                } else {
                    m_patch->set_value(m_value_pins[p], PinValueFromPort(port, value), run_base);
                }
                ++queued;
                break;
            }
            default:
                break;
        }
    }
}

void PortFeed::MarkProcessed(uint64_t from, uint64_t to) {
    // Clamped to the block: marking 60 to 80 in a 64-sample block flags samples 60 to 63 and adds
    // 4 to the count.
    from = std::min<uint64_t>(from, m_processed.size());
    to = std::min<uint64_t>(to, m_processed.size());
    if (to > from) {
        std::memset(m_processed.data() + from, 1, static_cast<size_t>(to - from));
        m_processed_count += static_cast<uint32_t>(to - from);
    }
}

void PortFeed::CopyBlock(uint64_t block_clock, int32_t frames) {
    // Where this block starts inside the run's host buffers.
    const size_t offset = static_cast<size_t>(block_clock - m_run_base);
    const auto count = static_cast<uint32_t>(frames);
    for (size_t p = 0; p < m_ports->ports.size(); ++p) {
        const Port& port = m_ports->ports[p];
        if ((port.kind != PortKind::AudioOut && port.kind != PortKind::CvOut) || m_data[p] == nullptr) {
            continue;
        }
        float* out = static_cast<float*>(m_data[p]) + offset;
        const float* buffer = m_patch->buffer(m_instance, port.pin);
        if (m_processed_count >= count) {
            std::memcpy(out, buffer, sizeof(float) * count);
        } else if (m_processed_count == 0) {
            // Asleep for the whole block: the output holds the module's last value.
            std::fill_n(out, count, m_held[p]);
        } else {
            // Only some samples were computed. With a held value of 0.5 and samples 2 and 3 of 4
            // computed as c and d, the output is 0.5, 0.5, c, d.
            float held = m_held[p];
            for (uint32_t i = 0; i < count; ++i) {
                held = m_processed[i] != 0 ? buffer[i] : held;
                out[i] = held;
            }
        }
        // The last written sample carries into the next block, and into the next run as well.
        m_held[p] = out[count - 1];
    }
    // Only this block's flags are cleared, ready for the next block.
    std::memset(m_processed.data(), 0, std::min<size_t>(count, m_processed.size()));
    m_processed_count = 0;
}

void PortFeed::WriteControlOutputs() {
    for (size_t p = 0; p < m_ports->ports.size(); ++p) {
        const Port& port = m_ports->ports[p];
        if (port.kind == PortKind::ControlOut && m_data[p] != nullptr) {
            *static_cast<float*>(m_data[p]) = static_cast<float>(m_patch->value(m_instance, port.pin));
        }
    }
}

void PortFeed::Silence(uint32_t frames) {
    for (size_t p = 0; p < m_ports->ports.size(); ++p) {
        const PortKind kind = m_ports->ports[p].kind;
        if ((kind == PortKind::AudioOut || kind == PortKind::CvOut) && m_data[p] != nullptr) {
            // Only audio and CV outputs are zeroed; control and MIDI outputs keep what they held.
            std::fill_n(static_cast<float*>(m_data[p]), frames, 0.0f);
        }
    }
}

}  // namespace selv2
