// A format-1 Standard MIDI File written as the messages come: 960 ticks per quarter note at the
// default 120 beats per minute, one track per pin, named by it. Each track gathers in an unnamed
// spill file (gone with the process whatever happens) until finish() writes the tracks in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace plughost {

class MidiWriter {
public:
    // Throws std::runtime_error when the file or a spill file cannot be made. Messages at `end_clock`
    // or later (the run's length in samples) are left out.
    MidiWriter(const std::string& path, const std::vector<std::string>& track_names, double sample_rate,
               uint64_t end_clock);
    ~MidiWriter();
    MidiWriter(const MidiWriter&) = delete;
    MidiWriter& operator=(const MidiWriter&) = delete;

    // A message for a track, at a clock not before the track's last. Only channel-voice messages
    // (status 0x80 to 0xEF) have a place in the file; others are left out. Throws std::runtime_error
    // when the time since the track's last message is too long for the file's delta times (2^28 ticks,
    // about 38 hours).
    void write(size_t track, const sehost::MidiMessage& message);
    void finish();

private:
    struct Track {
        std::FILE* spill = nullptr;
        uint64_t bytes = 0;
        uint64_t last_tick = 0;
    };
    void put(Track& track, const std::vector<uint8_t>& bytes);
    std::string m_path;
    double m_sample_rate;
    uint64_t m_end_clock;
    std::vector<Track> m_tracks;
};

}  // namespace plughost
