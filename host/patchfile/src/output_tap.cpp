#include "output_tap.h"

namespace sepatch {

// The host records every audio output whole and answers the recording by reference; what has been
// read is cleared from it, so the recording holds one stretch at most. MIDI and status recordings are
// answered as copies and read from where the last read ended.

void OutputTap::configure(sehost::Patch&) {}

void OutputTap::take_audio(sehost::Patch& host, int instance, int pin, std::vector<float>& into) {
    auto& recorded = const_cast<std::vector<float>&>(host.audio_output(instance, pin));
    into.assign(recorded.begin(), recorded.end());
    recorded.clear();
}

void OutputTap::take_midi(sehost::Patch& host, int instance, int pin, std::vector<sehost::MidiMessage>& into) {
    const std::vector<sehost::MidiMessage> recorded = host.midi_output(instance, pin);
    size_t& read = m_read[{instance, pin}];
    into.assign(recorded.begin() + static_cast<std::ptrdiff_t>(read), recorded.end());
    read = recorded.size();
}

std::vector<sehost::StatusReport> OutputTap::take_status(sehost::Patch& host, int instance, int pin) {
    const std::vector<sehost::StatusReport> recorded = host.status_reports(instance, pin);
    size_t& read = m_read[{-1 - instance, pin}];
    std::vector<sehost::StatusReport> fresh(recorded.begin() + static_cast<std::ptrdiff_t>(read), recorded.end());
    read = recorded.size();
    return fresh;
}

void OutputTap::drop_untaken(sehost::Patch& host, const std::vector<std::pair<int, int>>& audio_outputs) {
    for (const auto& [instance, pin] : audio_outputs)
        const_cast<std::vector<float>&>(host.audio_output(instance, pin)).clear();
    host.clear_calls();
}

}  // namespace sepatch
