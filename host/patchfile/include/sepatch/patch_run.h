// Running a checked patch in the reference host: the modules are created and wired, the settings
// drive their inputs sample-accurately, and what the callers watch is handed to them chunk by chunk as
// the run goes, so nothing grows with the length of the run. Every caller that runs modules drives them
// through here: a patch file's render, the live player, and Python's single-module Instance, which
// sets its inputs as the run goes instead of from a file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "sepatch/patch_file.h"

namespace sepatch {

// A patch of one module and nothing else, running at the description's default sample rate and block
// size unless the caller changes them: for a caller that drives a module's inputs itself. Its name is
// the plug-in file's path; the module is named as patch files name it (its name without trailing
// spaces). Runs without an end (`frames` is the largest clock). A null library gives a description
// for finding the module's pins by name, which cannot run.
PatchDescription single_module_patch(std::shared_ptr<sehost::PluginLibrary> library, const sehost::ModuleInfo& module);

class PatchRun {
public:
    // Checks the sample rate and block size against sepatch/limits.h (PatchError at the description's
    // name, with the limit's text), creates every module object and wire (sehost::HostError when the host
    // refuses one) and opens the WAV sources (PatchError when one cannot be read). Nothing is processed
    // yet.
    explicit PatchRun(PatchDescription patch);
    ~PatchRun();
    PatchRun(const PatchRun&) = delete;
    PatchRun& operator=(const PatchRun&) = delete;

    // Consumers, registered before the start. Each is called in clock order.
    //
    // Audio: after every stretch of samples run, one call with the samples of every pin listed, in
    // their order (`channels[i]` holds `frames` sample values of pins[i] from `first_clock`). An output
    // gives what its module wrote, a wired input its output's samples, an unwired input what the host
    // filled its buffer with (its source's or its default's values).
    using AudioFn = std::function<void(uint64_t first_clock, size_t frames, const std::vector<const float*>& channels)>;
    void on_audio(std::vector<PinRef> pins, AudioFn consumer);
    // MIDI: every message leaving an output listed, or reaching an input listed, with the index of its
    // pin in `pins`; in clock order within a stretch.
    using MidiFn = std::function<void(size_t pin_index, const sehost::MidiMessage& message)>;
    void on_midi(std::vector<PinRef> pins, MidiFn consumer);
    // Values of list, number, bool and GUI pins: a row of every listed pin's value at clock 0, then one
    // at every clock where any of them changed. GUI pins change between stretches; a value output is
    // stamped with the clock of the status its module reported with the change.
    using ValuesFn = std::function<void(uint64_t clock, const std::vector<double>& values)>;
    void on_values(std::vector<PinRef> pins, ValuesFn consumer);
    // Status reports: after every stretch (and at the start), every status the modules reported on the
    // outputs listed, pin by pin in their order, with the index of its pin in `pins`.
    using StatusFn = std::function<void(size_t pin_index, const sehost::StatusReport& report)>;
    void on_status(std::vector<PinRef> pins, StatusFn consumer);
    // Called after every stretch with the clock reached.
    void on_progress(std::function<void(uint64_t clock)> progress);

    // Starts the modules, once: the settings for sample 0, the host's start at the patch's sample rate
    // and block size (sample rate, block size and open for every module, unwired inputs left unset at
    // their defaults), then the patch's later settings queued. Nothing is processed or handed on yet.
    // run_to() starts a run that has not been started; a caller that must hold a lock while modules
    // open calls it itself.
    void start();
    bool started() const { return m_started; }
    // Starts the modules if need be, hands the consumers the state at the start on the first call, then
    // processes until `clock` (it may go past the patch's duration: sources hold their last values).
    // Stretches end at block boundaries and at the clocks where GUI pins change.
    void run_to(uint64_t clock);
    // The whole duration.
    void run() { run_to(m_patch.frames); }
    // The clock of the next sample to process (0 before the start).
    uint64_t clock() const;

    // A caller's own settings of unwired inputs, besides the patch's, as the run goes. `clock` (default:
    // the present) may not lie in the past: PatchError "sample N has been processed already", and the
    // run is as it was. Before the start and without a clock, a value or audio setting gives the input
    // its value from sample 0. Audio settings are announced static, streams streaming; MIDI needs a
    // started run.
    void set_value(const PinRef& pin, double value, std::optional<uint64_t> clock = {});
    void set_audio(const PinRef& pin, float sample_value, std::optional<uint64_t> clock = {});
    void stream_audio(const PinRef& pin, sehost::SignalFn signal, std::optional<uint64_t> clock = {});
    void send_midi(const PinRef& pin, uint32_t message, std::optional<uint64_t> clock = {});
    // A GUI pin set as a panel would, where the stretch that reaches `clock` ends (list, number and bool
    // pins: a float pin takes it as a float, the others as an integer).
    void set_gui(const PinRef& pin, double value, std::optional<uint64_t> clock = {});

    // The value a list, number, bool or GUI pin holds now (NaN for a GUI pin holding text). An unwired
    // input answers, until the first sample has run, the value it takes at sample 0, which reaches its
    // module with the first block.
    double value(const PinRef& pin) const;

    const PatchDescription& patch() const { return m_patch; }
    // The host, for callers that watch more closely (instance ids per patch module by instance()).
    sehost::Patch& host() { return *m_host; }
    const sehost::Patch& host() const { return *m_host; }
    int instance(int module) const { return m_instances[static_cast<size_t>(module)]; }

private:
    struct Probes;
    void watch_outputs();
    void deliver(uint64_t from_clock, uint64_t to_clock);
    std::optional<uint64_t> checked_clock(std::optional<uint64_t> clock) const;
    double host_value(const PinRef& pin) const;

    // Declared first: the libraries it holds outlive the module objects made from them.
    PatchDescription m_patch;
    std::unique_ptr<sehost::Patch> m_host;
    std::vector<int> m_instances;  // per patch module, its host instance id
    std::unique_ptr<Probes> m_probes;
    std::function<void(uint64_t)> m_progress;
    std::map<PinRef, double> m_first_values;  // value inputs the caller set for sample 0
    bool m_started = false;
    bool m_begun = false;  // the state at the start handed on
};

}  // namespace sepatch
