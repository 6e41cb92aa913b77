/*
 * Inspects a recorded Trace of a module's run and turns the first problem found into a one-line
 * finding, or an empty string when there is none. The checks look for non-finite or denormal audio
 * samples, audio that changes while its last status report says it is held, MIDI words that are
 * not packed short messages, GUI writes outside a rule's range, and the first difference between
 * two traces. Most audio findings append, through EventsBetween, the events delivered up to the
 * failing sample. DescribeSample and DescribeMidi give the shared wording, and samples are
 * compared by their bit patterns.
 */
#include "sevalidate/trace_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace sevalidate {

namespace {

// Comparing bit patterns tells -0 from +0 and one NaN from another, and a NaN compares equal to
// itself, none of which float == does.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Assumes pin is a valid index into module.pins.
std::string PinName(const sehost::ModuleInfo& module, size_t pin) {
    return "pin " + std::to_string(pin) + " '" + module.pins[pin].label + "'";
}

bool IsAudioOutput(const sehost::PinInfo& pin) {
    return pin.datatype == DT_FSAMPLE && pin.is_output() && pin.audio_index >= 0;
}

std::string Hex32(uint32_t value) {
    // "0x" plus eight digits plus the terminator fits in 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

const char* StateName(int32_t state) {
    switch (state) {
        case ST_STOPPED:
            return "ST_STOPPED";
        case ST_ONE_OFF:
            return "ST_ONE_OFF";
        case ST_STREAMING:
            return "ST_STREAMING";
        default:
            return "an unknown state";
    }
}

// The events delivered at samples from..to, the latest kShown of them, as context for a finding: a
// text that starts with "; ", to follow the finding itself.
std::string EventsBetween(const sehost::ModuleInfo& module, const Trace& trace, uint64_t from, uint64_t to) {
    // Both bounds are inclusive. When more than kShown events match, only the latest are listed:
    // with 20 matches, entries 12 to 19 are shown.
    constexpr size_t kShown = 8;
    std::vector<const EventRecord*> found;
    for (const EventRecord& e : trace.events) {
        if (e.at >= from && e.at <= to) {
            found.push_back(&e);
        }
    }
    if (found.empty()) {
        return "; no event was delivered from sample " + std::to_string(from) + " to " + std::to_string(to);
    }
    std::string text =
        "; events delivered from sample " + std::to_string(from) + " to " + std::to_string(to) +
        (found.size() > kShown ? " (the last " + std::to_string(kShown) + " of " + std::to_string(found.size()) + ")"
                               : "") +
        ":";
    const size_t first = found.size() > kShown ? found.size() - kShown : 0;
    for (size_t k = first; k < found.size(); ++k) {
        const EventRecord& e = *found[k];
        text += k > first ? ", " : " ";
        text += "at " + std::to_string(e.at) + " ";
        // An event whose pin index is outside the module's pins is shown as "no pin" rather than
        // being indexed.
        text += e.pin >= 0 && static_cast<size_t>(e.pin) < module.pins.size()
                    ? PinName(module, static_cast<size_t>(e.pin))
                    : std::string("no pin");
        if (e.type == EV_PIN_STATUS) {
            text += std::string(" ") + StateName(e.int_value);
        } else if (e.type == EV_MIDI) {
            text += " MIDI " + DescribeMidi(static_cast<uint32_t>(e.int_value));
        } else {
            text += " event type " + std::to_string(e.type);
        }
        if (e.has_value) {
            char value[32];
            std::snprintf(value, sizeof value, " value %.9g", e.value);
            text += value;
        }
    }
    return text;
}

}  // namespace

std::string DescribeSample(float value) {
    char text[48];
    // %.9g gives enough significant digits to tell any two floats apart, and the bits show NaN
    // payloads and signed zero exactly.
    std::snprintf(text, sizeof text, "%.9g (bits 0x%08X)", static_cast<double>(value), Bits(value));
    return text;
}

std::string DescribeMidi(uint32_t message) {
    // The status is taken from the low byte and the data bytes from the next two. A word is well
    // formed only when its top byte is zero.
    const uint32_t status = message & 0xFF;
    const uint32_t d1 = (message >> 8) & 0xFF;
    const uint32_t d2 = (message >> 16) & 0xFF;
    // System messages (F0 and above) may carry any data bytes. Channel messages need both data
    // bytes to be 7-bit.
    if ((message >> 24) != 0 || status < 0x80 || (status < 0xF0 && (d1 > 0x7F || d2 > 0x7F))) {
        return Hex32(message) + " (no well-formed short message)";
    }
    // Channels are shown from 1, so status 0x93 reads as "ch 4".
    const std::string ch = "ch " + std::to_string((status & 0x0F) + 1);
    switch (status & 0xF0) {
        case 0x80:
            return "note off " + ch + " key " + std::to_string(d1) + " vel " + std::to_string(d2);
        case 0x90:
            return "note on " + ch + " key " + std::to_string(d1) + " vel " + std::to_string(d2);
        case 0xA0:
            return "poly pressure " + ch + " key " + std::to_string(d1) + " value " + std::to_string(d2);
        case 0xB0:
            return "control change " + ch + " controller " + std::to_string(d1) + " value " + std::to_string(d2);
        case 0xC0:
            return "program change " + ch + " program " + std::to_string(d1);
        case 0xD0:
            return "channel pressure " + ch + " value " + std::to_string(d1);
        case 0xE0:
            // Pitch bend joins the two 7-bit bytes low first. d1 = 0 and d2 = 0x40 give 8192, the
            // centre.
            return "pitch bend " + ch + " value " + std::to_string(d1 | (d2 << 7));
        default:
            return "system message " + Hex32(message);
    }
}

std::string FirstNonFinite(const sehost::ModuleInfo& module, const Trace& trace) {
    // Pins are scanned in index order and each pin's samples in time order, so the finding names
    // the lowest such pin at its earliest sample.
    for (size_t pin = 0; pin < trace.audio.size(); ++pin) {
        const auto& samples = trace.audio[pin];
        for (size_t t = 0; t < samples.size(); ++t) {
            if (!std::isfinite(samples[t])) {
                return PinName(module, pin) + " is " + DescribeSample(samples[t]) + " at sample " + std::to_string(t) +
                       EventsBetween(module, trace, 0, t);
            }
        }
    }
    return {};
}

std::string FirstDenormal(const sehost::ModuleInfo& module, const Trace& trace,
                          const std::vector<std::string>& outputs) {
    for (size_t pin = 0; pin < trace.audio.size(); ++pin) {
        // Only pins whose labels appear in outputs are checked. Other pins may carry denormals.
        if (std::find(outputs.begin(), outputs.end(), module.pins[pin].label) == outputs.end()) {
            continue;
        }
        const auto& samples = trace.audio[pin];
        for (size_t t = 0; t < samples.size(); ++t) {
            if (samples[t] != 0.0f && std::fabs(samples[t]) < std::numeric_limits<float>::min()) {
                return PinName(module, pin) + " carries the denormal " + DescribeSample(samples[t]) + " at sample " +
                       std::to_string(t) + EventsBetween(module, trace, 0, t);
            }
        }
    }
    return {};
}

std::string StaticViolation(const sehost::ModuleInfo& module, const Trace& trace) {
    for (size_t pin = 0; pin < trace.audio.size(); ++pin) {
        if (!IsAudioOutput(module.pins[pin])) {
            continue;
        }
        // Reports are sorted by sample. The stable sort keeps the delivery order among reports at
        // the same sample, so the later one there wins.
        std::vector<StatusRecord> reports = trace.status[pin];
        std::stable_sort(reports.begin(), reports.end(),
                         [](const StatusRecord& a, const StatusRecord& b) { return a.at < b.at; });
        const auto& samples = trace.audio[pin];
        for (size_t k = 0; k < reports.size(); ++k) {
            if (k + 1 < reports.size() && reports[k + 1].at == reports[k].at) {
                continue;  // the last report for a sample counts
            }
            const uint64_t from = reports[k].at;
            // A report holds until the next report's sample, or until the end of the trace when it
            // is the last.
            const uint64_t until = k + 1 < reports.size() ? reports[k + 1].at : samples.size();
            // Streaming outputs may change freely. A report at or past the end of the trace has no
            // samples to check.
            if (reports[k].state == ST_STREAMING || from >= samples.size()) {
                continue;
            }
            // While held, every sample must equal bit for bit the one at the report's own sample.
            // For a one-off report at 100 and the next at 200, samples 101 to 199 must match
            // sample 100.
            const float held = samples[from];
            for (uint64_t t = from + 1; t < until && t < samples.size(); ++t) {
                if (Bits(samples[t]) != Bits(held)) {
                    return PinName(module, pin) + " was reported " +
                           (reports[k].state == ST_ONE_OFF ? "ST_ONE_OFF" : "ST_STOPPED") + " at sample " +
                           std::to_string(from) + " with the value " + DescribeSample(held) + ", but is " +
                           DescribeSample(samples[t]) + " at sample " + std::to_string(t) +
                           (until < samples.size() ? ", before its next report at " + std::to_string(until)
                                                   : " without a further report") +
                           EventsBetween(module, trace, from, t);
                }
            }
        }
    }
    return {};
}

std::string MidiViolation(const sehost::ModuleInfo& module, const Trace& trace, bool data_bytes_valid) {
    for (size_t pin = 0; pin < trace.midi.size(); ++pin) {
        for (const MidiRecord& m : trace.midi[pin]) {
            const uint32_t status = m.message & 0xFF;
            const bool packed = (m.message >> 24) == 0 && status >= 0x80;
            // data_bytes_valid turns on the 7-bit data byte check, which applies only to channel
            // messages.
            const bool data_ok = !data_bytes_valid || status >= 0xF0 ||
                                 (((m.message >> 8) & 0x80) == 0 && ((m.message >> 16) & 0x80) == 0);
            if (!packed || !data_ok) {
                return PinName(module, pin) + " sent " + DescribeMidi(m.message) + " at sample " +
                       std::to_string(m.at) +
                       (packed ? ", a data byte of 0x80 or above" : ", which is not a packed short message");
            }
        }
    }
    return {};
}

std::string GuiViolation(const sehost::ModuleInfo& module, const Trace& trace, const std::vector<GuiRule>& rules) {
    for (const GuiWrite& w : trace.gui_writes) {
        // Writes to a pin index outside the module's pins are skipped rather than checked.
        if (w.pin < 0 || static_cast<size_t>(w.pin) >= module.pins.size()) {
            continue;
        }
        // A write is checked against every rule for its pin's label, so overlapping rules all
        // apply.
        for (const GuiRule& rule : rules) {
            if (module.pins[static_cast<size_t>(w.pin)].label != rule.label) {
                continue;
            }
            const double v = w.is_float ? static_cast<double>(w.float_value) : static_cast<double>(w.int_value);
            // Non-finite values, values outside lo to hi, and, for integral rules, fractional
            // values all fail. For example, 2.5 fails a whole-number rule of 0 to 4.
            if (!std::isfinite(v) || v < rule.lo || v > rule.hi || (rule.integral && v != std::floor(v))) {
                char text[160];
                std::snprintf(text, sizeof text, " was given %.9g; the module's values lie in %g to %g%s", v, rule.lo,
                              rule.hi, rule.integral ? ", whole numbers" : "");
                return PinName(module, static_cast<size_t>(w.pin)) + text;
            }
        }
    }
    return {};
}

std::string TraceDifference(const sehost::ModuleInfo& module, const Trace& a, const Trace& b, bool statuses,
                            const std::string& a_name, const std::string& b_name) {
    // "<a_name>: <what a shows>, <b_name>: <what b shows>"
    auto both = [&](const std::string& x, const std::string& y) {
        return a_name + ": " + x + ", " + b_name + ": " + y;
    };
    // Only pins present in both traces are compared. Sample values are checked before lengths, so
    // a finding names the first differing sample ahead of any length mismatch. The event context
    // comes from trace a.
    for (size_t pin = 0; pin < a.audio.size() && pin < b.audio.size(); ++pin) {
        const auto& x = a.audio[pin];
        const auto& y = b.audio[pin];
        const size_t n = std::min(x.size(), y.size());
        for (size_t t = 0; t < n; ++t) {
            if (Bits(x[t]) != Bits(y[t])) {
                return PinName(module, pin) + " differs at sample " + std::to_string(t) + ": " +
                       both(DescribeSample(x[t]), DescribeSample(y[t])) + EventsBetween(module, a, 0, t);
            }
        }
        if (x.size() != y.size()) {
            return PinName(module, pin) + " differs in length: " +
                   both(std::to_string(x.size()) + " samples", std::to_string(y.size()) + " samples");
        }
    }
    for (size_t pin = 0; pin < a.midi.size() && pin < b.midi.size(); ++pin) {
        const auto& x = a.midi[pin];
        const auto& y = b.midi[pin];
        // Messages are paired by position. Running past either list's end counts as a difference,
        // and "no such message" marks the shorter side.
        for (size_t k = 0; k < std::max(x.size(), y.size()); ++k) {
            if (k >= x.size() || k >= y.size() || x[k].at != y[k].at || x[k].message != y[k].message) {
                auto show = [](const std::vector<MidiRecord>& list, size_t i) {
                    return i < list.size() ? DescribeMidi(list[i].message) + " at sample " + std::to_string(list[i].at)
                                           : std::string("no such message");
                };
                // The same message at another time is said so, not shown twice.
                const bool moved = k < x.size() && k < y.size() && x[k].message == y[k].message;
                return PinName(module, pin) + " message " + std::to_string(k) + " differs: " +
                       both(show(x, k), moved ? "the same at sample " + std::to_string(y[k].at) : show(y, k));
            }
        }
    }
    for (size_t k = 0; k < std::max(a.gui_writes.size(), b.gui_writes.size()); ++k) {
        // Earlier writes matched, so the first write with no partner is reported as a difference
        // in count.
        if (k >= a.gui_writes.size() || k >= b.gui_writes.size()) {
            return "the GUI side's pin writes differ in number: " +
                   both(std::to_string(a.gui_writes.size()), std::to_string(b.gui_writes.size()));
        }
        const GuiWrite& x = a.gui_writes[k];
        const GuiWrite& y = b.gui_writes[k];
        // Both the integer and the float fields are compared whatever is_float says, so a
        // difference in either field counts.
        if (x.pin != y.pin || x.is_float != y.is_float || x.int_value != y.int_value ||
            Bits(x.float_value) != Bits(y.float_value)) {
            auto show = [](const GuiWrite& w) {
                char value[48];
                if (w.is_float) {
                    std::snprintf(value, sizeof value, "%.9g", static_cast<double>(w.float_value));
                } else {
                    std::snprintf(value, sizeof value, "%d", w.int_value);
                }
                return "pin " + std::to_string(w.pin) + " given " + value;
            };
            return "GUI pin write " + std::to_string(k) + " differs: " + both(show(x), show(y));
        }
    }
    // Status reports are compared only on request, after audio, MIDI and GUI writes all match.
    if (statuses) {
        for (size_t pin = 0; pin < a.status.size() && pin < b.status.size(); ++pin) {
            const auto& x = a.status[pin];
            const auto& y = b.status[pin];
            for (size_t k = 0; k < std::max(x.size(), y.size()); ++k) {
                if (k >= x.size() || k >= y.size() || x[k].at != y[k].at || x[k].state != y[k].state) {
                    auto show = [](const std::vector<StatusRecord>& list, size_t i) {
                        return i < list.size()
                                   ? std::string(StateName(list[i].state)) + " at sample " + std::to_string(list[i].at)
                                   : std::string("no such report");
                    };
                    return PinName(module, pin) + " status report " + std::to_string(k) +
                           " differs: " + both(show(x, k), show(y, k));
                }
            }
        }
    }
    return {};
}

}  // namespace sevalidate
