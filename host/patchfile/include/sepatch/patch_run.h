// Running a checked patch in the reference host: the modules are created and wired, the settings
// drive their inputs sample-accurately, and what the callers watch is handed to them chunk by chunk as
// the run goes, so nothing grows with the length of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sehost/host.h"
#include "sepatch/patch_file.h"

namespace sepatch {

class PatchRun {
public:
    // Creates every module object and wire (sehost::HostError when the host refuses one) and reads the
    // WAV sources (PatchError when one cannot be read). Nothing is processed yet.
    explicit PatchRun(PatchDescription patch);
    ~PatchRun();
    PatchRun(const PatchRun&) = delete;
    PatchRun& operator=(const PatchRun&) = delete;

    // Consumers, registered before the first run_to(). Each is called in clock order.
    //
    // Audio: after every stretch of samples run, one call with the samples of every pin listed, in
    // their order (`channels[i]` holds `frames` sample values of pins[i] from `first_clock`). An output
    // gives what its module wrote, a wired input its output's samples, an unwired input its source's
    // (or its default's) values.
    using AudioFn = std::function<void(uint64_t first_clock, size_t frames, const std::vector<const float*>& channels)>;
    void on_audio(std::vector<PinRef> pins, AudioFn consumer);
    // MIDI: every message leaving an output listed, or reaching an input listed, with the index of its
    // pin in `pins`.
    using MidiFn = std::function<void(size_t pin_index, const sehost::MidiMessage& message)>;
    void on_midi(std::vector<PinRef> pins, MidiFn consumer);
    // Values of list, number, bool and GUI pins: a row of every listed pin's value at clock 0, then one
    // at every clock where any of them changed. GUI pins change between stretches; a value output is
    // stamped with the clock of the status its module reported with the change.
    using ValuesFn = std::function<void(uint64_t clock, const std::vector<double>& values)>;
    void on_values(std::vector<PinRef> pins, ValuesFn consumer);
    // Called after every stretch with the clock reached.
    void on_progress(std::function<void(uint64_t clock)> progress);

    // Starts the modules on the first call, then processes until `clock` (it may go past the patch's
    // duration: sources hold their last values). Stretches end at block boundaries and at the clocks
    // where GUI pins change.
    void run_to(uint64_t clock);
    // The whole duration.
    void run() { run_to(m_patch.frames); }
    uint64_t clock() const;

    const PatchDescription& patch() const { return m_patch; }
    // The host, for callers that watch more closely (instance ids per patch module by instance()).
    sehost::Patch& host() { return *m_host; }
    int instance(int module) const { return m_instances[static_cast<size_t>(module)]; }

private:
    struct Probes;
    void start();
    void stream_outputs();
    void deliver(uint64_t from_clock, uint64_t to_clock);

    // Declared first: the libraries it holds outlive the module objects made from them.
    PatchDescription m_patch;
    std::unique_ptr<sehost::Patch> m_host;
    std::vector<int> m_instances;  // per patch module, its host instance id
    std::unique_ptr<Probes> m_probes;
    std::function<void(uint64_t)> m_progress;
    bool m_started = false;
};

}  // namespace sepatch
