// The MIDI path: any 32-bit words, at any times, into every MIDI input, with the mode pins changing in
// between. What leaves a MIDI output must stay a packed short message stamped inside its call.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "sevalidate/probe_host.h"
#include "sevalidate/trace_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sefuzz::FuzzInput in(data, size);
    const auto& library = sefuzz::Plugins()[2];  // kt_MidiHold
    const sehost::ModuleInfo& info = library->module(0);
    sevalidate::HostConfig config;
    config.block_size = 1 + in.Byte() % 128;
    config.start_clock = in.U32();
    sevalidate::ProbeHost host(library, 0, config);
    if (host.AddInstance() < 0) {
        return 0;
    }
    std::vector<int> midi_inputs;
    std::vector<int> values;
    for (const sehost::PinInfo& pin : info.pins) {
        if (pin.audio_index >= 0 && !pin.is_output()) {
            (pin.datatype == DT_MIDI ? midi_inputs : values).push_back(pin.index);
        }
    }
    host.Open();
    uint64_t at = 0;
    bool data_bytes_valid = true;
    while (!in.empty() && at < 50000) {
        at += in.Byte() % 16;
        const uint8_t op = in.Byte();
        if (op < 16 && !values.empty()) {
            host.SetValue(0, values[in.Pick(values.size())], static_cast<int16_t>(in.U16()), at);
        } else if (!midi_inputs.empty()) {
            const uint32_t message = in.U32();
            data_bytes_valid = data_bytes_valid && (message & 0x8080'00u) == 0;
            host.SendMidi(0, midi_inputs[in.Pick(midi_inputs.size())], message, at);
        }
    }
    host.Run(at + 1);
    const std::string wrong = sevalidate::MidiViolation(info, host.trace(0), data_bytes_valid);
    if (host.fault_count() != 0 || !wrong.empty()) {
        std::fprintf(stderr, "%s\n", host.fault_count() != 0 ? host.faults().front().c_str() : wrong.c_str());
        std::abort();
    }
    return 0;
}
