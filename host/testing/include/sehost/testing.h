/// @file
/// Testing a module in process: one instance of a module from a plug-in file, run on the reference host's
/// core (sehost::Patch), its inputs set and fed and its outputs read back, from any C++ test framework
/// (GoogleTest, Catch2, a plain main). Nothing is written to disk and no process is started.
///
///   sehost::testing::Instance vca("build/plugins/my_vca.sem", "my_vca", 48000, 64);
///   vca.set("Gain", 10.0);                       // volts on an audio pin, held from sample 0
///   vca.set("Response", "Squared");              // a list pin by its entry's text
///   vca.feed("Signal In", {0.1f, 0.2f, 0.3f});   // sample values (1.0 = 10 V), streamed, then held
///   vca.run(64);
///   std::vector<float> out = vca.take_output("Signal Out");   // 64 samples
///   vca.status_reports("Signal Out"), vca.sleeping(), vca.faults();
///
/// Pins go by label, as patch files name them ("label#index" where several share a label). Times are
/// samples since the start (`at`, default: now). The module is opened (sample rate, block size, open,
/// its unwired inputs announced at sample 0) at the first run, MIDI message or setting with a time;
/// settings made before that are its values from sample 0 on. Every refusal (a file that does not load,
/// a pin that is not there or not of that kind, a time in the past, an entry the list does not have) is
/// a sehost::HostError that says what and where. Not thread-safe: one thread drives an instance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace sehost {
namespace testing {

// What the host did with the instance so far.
struct Activity {
    uint64_t processing_calls = 0;  // calls of its processing function
    uint64_t blocks_asleep = 0;     // blocks it slept through (it asked with HC_SLEEP; nothing woke it)
    uint64_t events = 0;            // events delivered (status changes, MIDI, its own delayed calls)
    uint64_t status_reports = 0;    // statuses its outputs reported
};

class Instance {
public:
    // Loads the plug-in file (a path) and makes module `module` of it: its id or name; empty for the
    // file's first module.
    explicit Instance(const std::string& plugin_path, const std::string& module = "", double sample_rate = 48000.0,
                      int32_t block_size = 64);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const ModuleInfo& info() const;
    double sample_rate() const { return m_sample_rate; }
    int32_t block_size() const { return m_block_size; }
    // The next sample to process: samples run so far.
    uint64_t clock() const;

    // ---- Inputs ---------------------------------------------------------------------------------------
    // An input's value from `at` on: volts on an audio pin (held, announced as a one-off change), the
    // number on a list, bool, int or float pin (a list takes the index of an entry), a GUI pin's value.
    void set(const std::string& pin, double value, std::optional<uint64_t> at = {});
    // A list pin by the text of an entry.
    void set(const std::string& pin, const std::string& entry, std::optional<uint64_t> at = {});
    void set(const std::string& pin, const char* entry, std::optional<uint64_t> at = {}) {
        set(pin, std::string(entry), at);
    }
    // Sample values (1.0 = 10 V) into an audio input from `at` on, one per sample, announced as
    // streaming; after the last one the input holds it, announced as a one-off change (so that the
    // module may sleep). Feeds of one pin go in time order.
    void feed(const std::string& pin, std::vector<float> samples, std::optional<uint64_t> at = {});
    // A packed short MIDI message (status byte in bits 0-7, data bytes above) into a MIDI input; the
    // pin may be left empty when the module has one MIDI input.
    void midi(uint32_t message, std::optional<uint64_t> at = {}, const std::string& pin = "");
    void midi(uint8_t status, uint8_t data1, uint8_t data2, std::optional<uint64_t> at = {},
              const std::string& pin = "") {
        midi(static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 | static_cast<uint32_t>(data2) << 16, at,
             pin);
    }

    // ---- Running ----------------------------------------------------------------------------------------
    // Processes `frames` more samples (whole blocks, the last one partial where `frames` ends).
    void run(uint64_t frames);

    // ---- Outputs: what happened since the start or the last take --------------------------------------
    // An audio output's samples (sample values, 1.0 = 10 V), handed over and forgotten.
    std::vector<float> take_output(const std::string& pin);
    // The value the module holds on a value output (a list's index, a number, 0 or 1), or a GUI pin's.
    double value(const std::string& pin) const;
    std::vector<MidiMessage> take_midi(const std::string& pin = "");
    // The statuses an output reported (clock, state), in order; kept until taken.
    std::vector<StatusReport> status_reports(const std::string& pin) const;
    std::vector<StatusReport> take_status_reports(const std::string& pin);
    // True while the module is asleep.
    bool sleeping() const;
    const Activity& activity() const { return m_activity; }
    // Contract breaches the host noticed and survived ("pin 7 does not exist ..."); a good module has none.
    const std::vector<std::string>& faults() const;

    // The patch underneath (one instance, id instance()), for what this facade leaves out: wires to
    // other modules are not among it, but hooks, raw calls and logs are (sehost/patch_checks.h).
    Patch& patch() { return *m_patch; }
    int instance() const { return m_instance; }

private:
    const PinInfo& find(const std::string& pin) const;
    const PinInfo& only_midi_input() const;
    void start();

    std::shared_ptr<PluginLibrary> m_library;
    std::unique_ptr<Patch> m_patch;
    int m_instance = -1;
    double m_sample_rate;
    int32_t m_block_size;
    bool m_started = false;
    Activity m_activity;
    std::unique_ptr<HostWatcher> m_watcher;
};

}  // namespace testing
}  // namespace sehost
