// The event handler: pin status changes with any value, re-announcements, unknown event types and block
// layouts, on every module of the four plug-ins. A crash, a sanitizer report or a breach of the host
// contract (the validator host's faults) is a finding.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "sevalidate/probe_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sefuzz::FuzzInput in(data, size);
    const auto& plugins = sefuzz::Plugins();
    // The first bytes pick the plug-in and then the module, so a saved input replays the same
    // choice.
    const auto& library = plugins[in.Pick(plugins.size())];
    const int module = static_cast<int>(in.Pick(library->modules().size()));
    const sehost::ModuleInfo& info = library->module(module);

    sevalidate::HostConfig config;
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 384000.0f, 44100.5f};
    config.sample_rate = rates[in.Pick(7)];
    // Block size ranges from 1 to 64; sleep honouring uses only the low bit of its byte.
    config.block_size = 1 + in.Byte() % 64;
    config.honour_sleep = (in.Byte() & 1) != 0;
    config.split_seed = in.Byte();
    sevalidate::ProbeHost host(library, module, config);
    // A module that cannot be instantiated ends the run without a finding.
    if (host.AddInstance() < 0) {
        return 0;
    }
    std::vector<int> inputs;
    for (const sehost::PinInfo& pin : info.pins) {
        if (pin.audio_index >= 0 && !pin.is_output()) {
            inputs.push_back(pin.index);
        }
    }
    host.Open();
    uint64_t at = 0;
    // Stops when the input runs out or the stamp reaches 20000; each step moves the stamp forward
    // by 0 to 31 samples, so several events can share one stamp.
    while (!in.empty() && at < 20000) {
        at += in.Byte() % 32;
        const uint8_t op = in.Byte();
        if (inputs.empty() || op % 8 == 7) {
            // An event of a type the framework does not decode: ignored.
            SeEvent event(0, 3 + in.Byte() % 17, static_cast<int32_t>(in.U32()), static_cast<int32_t>(in.U32()),
                          nullptr);
            host.QueueRaw(0, event, at);
            continue;
        }
        const int pin = inputs[in.Pick(inputs.size())];
        const sehost::PinInfo& p = info.pins[static_cast<size_t>(pin)];
        switch (op % 8) {
            // Three of the eight op values set a value; non-float, non-MIDI inputs get the raw 32
            // bits read as a signed integer.
            case 0:
            case 1:
            case 2:
                if (p.datatype == DT_FSAMPLE) {
                    host.SetAudio(0, pin, sevalidate::Signal::Constant(in.Float()), at);
                } else if (p.datatype != DT_MIDI) {
                    host.SetValue(0, pin, static_cast<double>(static_cast<int32_t>(in.U32())), at);
                }
                break;
            case 3:
                if (p.datatype == DT_FSAMPLE) {
                    sevalidate::Signal signal;
                    signal.kind = sevalidate::Signal::Kind::Hostile;
                    signal.seed = in.U32();
                    host.SetAudio(0, pin, signal, at);
                }
                break;
            case 4:
                // Re-announces the pin with a state taken from byte % 3.
                host.Announce(0, pin, static_cast<state_type>(in.Byte() % 3), at);
                break;
            case 5:
                if (p.datatype == DT_MIDI) {
                    host.SendMidi(0, pin, in.U32(), at);
                }
                break;
            // Only op % 8 == 6 reaches here, since 7 is taken above.
            default:
                host.Run(in.Byte());
                break;
        }
    }
    // Runs past the last stamp: with at 100 and now 80 it runs 84 samples; if the clock is already
    // at or past at + 64 it runs 64 more.
    host.Run(at + 64 > host.now() ? at + 64 - host.now() : 64);
    // A contract fault prints only the first fault and aborts, which the fuzzer records as a
    // crash.
    if (host.fault_count() != 0) {
        std::fprintf(stderr, "host contract: %s\n", host.faults().front().c_str());
        std::abort();
    }
    return 0;
}
