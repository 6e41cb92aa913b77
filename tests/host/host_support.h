// Shared by the host's tests: the test plug-in, loaded once, and readers for the probe's echo messages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "probe_protocol.h"
#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace sehost {
// For comparing recorded messages in expectations (found by argument-dependent lookup).
inline bool operator==(const MidiMessage& a, const MidiMessage& b) {
    return a.clock == b.clock && a.message == b.message;
}
inline std::ostream& operator<<(std::ostream& out, const MidiMessage& m) {
    return out << "{clock " << m.clock << ", 0x" << std::hex << m.message << std::dec << "}";
}
inline bool operator==(const StatusReport& a, const StatusReport& b) {
    return a.clock == b.clock && a.state == b.state;
}
inline std::ostream& operator<<(std::ostream& out, const StatusReport& r) {
    return out << "{clock " << r.clock << ", state " << r.state << "}";
}
}  // namespace sehost

namespace host_test {

inline std::string PluginPath() { return std::string(SE_PLUGIN_DIR) + "/se_test_module.sem"; }

inline std::shared_ptr<sehost::PluginLibrary> Library() {
    static std::shared_ptr<sehost::PluginLibrary> library = sehost::PluginLibrary::Load(PluginPath());
    return library;
}

// The text of the HostError that `action` throws, or "" when it throws none.
template <typename Action>
std::string ErrorOf(Action action) {
    try {
        action();
    } catch (const sehost::HostError& error) {
        return error.what();
    }
    return "";
}

// The messages on a MIDI output whose status byte is `tag`.
inline std::vector<sehost::MidiMessage> Tagged(const std::vector<sehost::MidiMessage>& messages, uint32_t tag) {
    std::vector<sehost::MidiMessage> result;
    for (const sehost::MidiMessage& m : messages) {
        if ((m.message & 0xFF) == tag) {
            result.push_back(m);
        }
    }
    return result;
}

// The status echoes of one input (audio-side index), as (clock, message) pairs.
inline std::vector<sehost::MidiMessage> Echoes(const sehost::Patch& patch, int instance, int pin) {
    std::vector<sehost::MidiMessage> result;
    for (const sehost::MidiMessage& m : Tagged(patch.midi_output(instance, probe::kMidiOut), probe::kTagStatus)) {
        if (static_cast<int>((m.message >> 8) & 0xFF) == probe::AudioIndex(pin)) {
            result.push_back(m);
        }
    }
    return result;
}

// Processing runs of one instance as (clock, offset, frames).
struct ProcessRun {
    uint64_t clock;
    int32_t offset;
    int32_t frames;
    bool operator==(const ProcessRun& other) const {
        return clock == other.clock && offset == other.offset && frames == other.frames;
    }
};
inline std::ostream& operator<<(std::ostream& out, const ProcessRun& r) {
    return out << "{clock " << r.clock << ", offset " << r.offset << ", frames " << r.frames << "}";
}

// The patch with the host's logs on (PatchChecks::calls, activity), for the tests that read them.
inline sehost::Patch& Logged(sehost::Patch& patch) {
    patch.checks().set_record_calls(true);
    return patch;
}

inline std::vector<ProcessRun> Runs(const sehost::Patch& patch, int instance) {
    std::vector<ProcessRun> runs;
    for (const sehost::Activity& a : patch.checks().activity(instance)) {
        if (a.kind == sehost::Activity::Kind::Process) {
            runs.push_back(ProcessRun{a.clock, a.buffer_offset, a.sample_frames});
        }
    }
    return runs;
}

}  // namespace host_test
