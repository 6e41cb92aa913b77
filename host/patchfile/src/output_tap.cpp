#include "output_tap.h"

namespace sepatch {

// The host hands a recording over and forgets it, so each recording holds one stretch at most. Audio is
// swapped with the caller's vector, so that the host records the next stretch into memory it had before.

void OutputTap::take_audio(sehost::Patch& host, int instance, int pin, std::vector<float>& into) {
    host.take_audio_output(instance, pin, into);
}

void OutputTap::take_midi(sehost::Patch& host, int instance, int pin, std::vector<sehost::MidiMessage>& into) {
    into = host.take_midi_output(instance, pin);
}

std::vector<sehost::StatusReport> OutputTap::take_status(sehost::Patch& host, int instance, int pin) {
    return host.take_status_reports(instance, pin);
}

void OutputTap::drop_untaken(sehost::Patch& host, const std::vector<std::pair<int, int>>& audio_outputs) {
    for (const auto& [instance, pin] : audio_outputs) {
        host.take_audio_output(instance, pin, m_dropped);
        m_dropped.clear();
    }
}

}  // namespace sepatch
