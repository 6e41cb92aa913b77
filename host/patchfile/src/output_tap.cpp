#include "output_tap.h"

namespace sepatch {

void OutputTap::configure(sehost::Patch&) {}

void OutputTap::take_audio(sehost::Patch& host, int instance, int pin, std::vector<float>& into) {
    const std::vector<float>& recorded = host.audio_output(instance, pin);
    size_t& read = m_read[{instance, pin}];
    into.assign(recorded.begin() + static_cast<std::ptrdiff_t>(read), recorded.end());
    read = recorded.size();
}

void OutputTap::take_midi(sehost::Patch& host, int instance, int pin, std::vector<sehost::MidiMessage>& into) {
    const std::vector<sehost::MidiMessage> recorded = host.midi_output(instance, pin);
    size_t& read = m_read[{instance, -1 - pin}];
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

void OutputTap::drop_untaken(sehost::Patch& host) { host.clear_calls(); }

}  // namespace sepatch
