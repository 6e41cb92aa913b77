// A patch file made ready to play live: its modules built in the reference host at the server's rate
// and period, its sources scheduled, its outputs and live MIDI sources as the ports they become, and
// the names typed on the panel resolved the way the patch file resolves them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "live_engine.h"
#include "sehost/host.h"

namespace plughost {

struct LiveModule {
    std::string name;                        // the patch's instance name
    const sehost::ModuleInfo* info = nullptr;
    int id = -1;                             // sehost::Patch instance id
};

struct LivePort {
    std::string name;                        // the JACK port's short name
    std::vector<PinAddress> pins;            // an output: one pin; a live MIDI input: the pins it feeds
};

class LivePatch {
public:
    virtual ~LivePatch() = default;

    virtual sehost::Patch& patch() = 0;
    virtual const std::vector<LiveModule>& modules() const = 0;
    virtual const std::vector<LivePort>& audio_outputs() const = 0;
    virtual const std::vector<LivePort>& midi_outputs() const = 0;
    virtual const std::vector<LivePort>& midi_inputs() const = 0;
    // Runs the patch's block loop for `frames` (the real-time thread, once per period).
    virtual void advance(uint64_t frames) = 0;
    // "glide", "Glide Active", "OFF" -> the change as the engine applies it. Throws InputError or
    // std::invalid_argument with the reason a patch file would be given.
    virtual PinChange resolve_change(const std::string& module, const std::string& label, const std::string& value,
                                     bool value_quoted) const = 0;
};

struct LiveOptions {
    std::vector<std::string> plugin_dirs;
    double sample_rate = 48000.0;            // the server's: the patch file's own is overridden
    int32_t block_size = 256;                // the server's period
};

// Reads and checks the patch file (every fault an InputError at its place), then builds and starts it.
// A source that cannot run live is an InputError naming it.
std::unique_ptr<LivePatch> open_live_patch(const std::string& path, const LiveOptions& options);

// The patch file's own sample rate and block size, for the notice that they are overridden.
struct PatchTiming {
    double sample_rate;
    int32_t block_size;
};
PatchTiming patch_timing(const std::string& path);

}  // namespace plughost
