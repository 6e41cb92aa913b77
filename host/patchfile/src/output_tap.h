// Reading what a run's outputs produced since the last read, so that the host's recordings never
// grow with the length of the run.
#pragma once

#include <utility>
#include <vector>

#include "sehost/host.h"

namespace sepatch {

class OutputTap {
public:
    // Answers what the pin recorded since the last take (replacing `into`'s content).
    void take_audio(sehost::Patch& host, int instance, int pin, std::vector<float>& into);
    void take_midi(sehost::Patch& host, int instance, int pin, std::vector<sehost::MidiMessage>& into);
    std::vector<sehost::StatusReport> take_status(sehost::Patch& host, int instance, int pin);
    // After every stretch: forgets the recordings of these audio outputs (those nobody takes).
    void drop_untaken(sehost::Patch& host, const std::vector<std::pair<int, int>>& audio_outputs);

private:
    std::vector<float> m_dropped;  // what drop_untaken takes, its memory handed back at the next take
};

}  // namespace sepatch
