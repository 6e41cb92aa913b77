// A patch file made ready to play live: read and checked by the patch-file library at the server's
// rate and period, its live MIDI sources taken out as the ports they become, its outputs as ports, and
// the pins named on the panel resolved and their values read the way the patch file reads them.
//
// A live MIDI source is written where a MIDI input's source goes: {"live": {"port": "keys"}} (the port
// named after the pin when "port" is left out). Pins that name the same port are fed from it together.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"
#include "seplay/live_engine.h"

namespace plughost {

struct LivePort {
    std::string name;                   // the JACK port's short name
    std::vector<sepatch::PinRef> pins;  // an output: its pin; a live MIDI input: the pins it feeds
};

struct LiveOptions {
    std::vector<std::string> plugin_dirs;
    double sample_rate = 48000.0;  // the server's; the patch file's own is overridden
    int32_t block_size = 256;      // the server's period
    sepatch::ViewFinder views;     // the views plug-ins declare, for the patch's pictures and the panel
};

class LivePatch {
public:
    // Every fault is a sepatch::PatchError at its place, as for render.
    LivePatch(const std::string& path, const LiveOptions& options);

    sepatch::PatchRun& run() { return *m_run; }
    const sepatch::PatchDescription& description() const { return m_run->patch(); }
    const std::vector<LivePort>& audio_outputs() const { return m_audio_outputs; }
    const std::vector<LivePort>& midi_outputs() const { return m_midi_outputs; }
    const std::vector<LivePort>& midi_inputs() const { return m_midi_inputs; }
    // The patch file's own rate and block size, for saying that they are overridden.
    double own_sample_rate() const { return m_own_sample_rate; }
    int32_t own_block_size() const { return m_own_block_size; }

    PinAddress address(const sepatch::PinRef& pin) const { return {m_run->instance(pin.module), pin.pin}; }

    // `set MODULE.LABEL VALUE` as a change: GUI, list, bool, int and float pins, and audio inputs (volts,
    // held from then on). The value is read as the patch file reads a setting of that pin. Throws
    // std::runtime_error with the reason.
    PinChange resolve_change(const std::string& module, const std::string& label, const std::string& value,
                             bool value_quoted) const;

private:
    std::unique_ptr<sepatch::PatchRun> m_run;
    std::vector<LivePort> m_audio_outputs, m_midi_outputs, m_midi_inputs;
    double m_own_sample_rate = 0.0;
    int32_t m_own_block_size = 0;
};

}  // namespace plughost
