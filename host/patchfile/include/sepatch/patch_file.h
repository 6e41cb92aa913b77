// A patch file read and checked: what it builds (modules, pin settings, wires), what it writes
// (outputs, pictures) and how long it runs, as plain data. Reading loads the plug-in files named (their
// pin tables are needed to check labels, types and list entries) and reads the headers of input media;
// it creates no module object and runs nothing. docs/patch-format.md describes the format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"
#include "sehost/units.h"
#include "sepatch/patch_error.h"

namespace sepatch {

// Patch files give audio values in volts (sehost/units.h).
using sehost::kVoltsPerSample;

// A pin of a patch module, as the patch names it.
struct PinRef {
    int module = -1;   // index into PatchDescription::modules
    int pin = -1;      // description index on that module
    std::string text;  // "glide.Glide Out", for column headers, track names and legends

    bool operator<(const PinRef& other) const {
        return module != other.module ? module < other.module : pin < other.pin;
    }
    bool operator==(const PinRef& other) const { return module == other.module && pin == other.pin; }
};

struct PatchModule {
    std::string name;                                // the patch's name for it, e.g. "glide"
    std::shared_ptr<sehost::PluginLibrary> library;  // loaded; kept alive by the description
    const sehost::ModuleInfo* info = nullptr;        // the chosen module, inside `library`
};

// What drives an unwired input. Values are in the host's units: audio pins as sample values, list pins
// as the entry index, the others as they stand. Times are sample clocks.
struct Source {
    enum class Kind {
        Constant,  // `constant`
        Steps,     // `steps` (clock, value), clocks ascending; `before` until the first
        Ramp,      // `from` until `start`, a straight line to `to` at `end`, then `to`
        Sine,      // offset + amplitude * sin(radians_per_sample * clock + phase)
        Wav,       // a WAV file's channel (`wav_path`, `wav_channel`), opened when the run is made, read as it goes
        Samples,   // `samples` from clock 0 (a caller's array); 0 after their end
        Midi,      // `midi` messages (MIDI inputs only)
    };
    Kind kind = Kind::Constant;
    double constant = 0.0;
    std::vector<std::pair<uint64_t, double>> steps;
    double before = 0.0;
    double from = 0.0, to = 0.0;
    uint64_t start = 0, end = 0;
    double amplitude = 0.0, offset = 0.0, radians_per_sample = 0.0, phase = 0.0;
    std::string wav_path;
    int wav_channel = 1;
    uint64_t wav_frames = 0;
    std::shared_ptr<const std::vector<float>> samples;  // Samples; for Wav where the run holds it whole
    std::vector<sehost::MidiMessage> midi;

    // The value at a clock, for every kind but Midi (0 there, and for a Wav source not yet read).
    double value_at(uint64_t clock) const;
};

struct PinSetting {
    enum class Target { Audio, Value, Gui, Midi };
    Target target = Target::Value;
    PinRef pin;
    Source source;
};

// How a setting reaches this pin, for every caller that sets pins (a patch's "set", Python): a GUI pin
// of a number, list or bool type as a panel's change; an input of audio, MIDI or a value type. Any other
// pin (an output, a GUI pin or input of another type) is a PatchError whose reason() says why (no file
// or place: the caller knows them). Whether the input is wired is the caller's to check.
PinSetting::Target setting_target(const sehost::PinInfo& pin);

struct Wire {
    PinRef from;        // an output
    PinRef to;          // an input of the same kind
    std::string place;  // where the patch gives it ("wires[2]"); empty for a wire made otherwise
};

struct OutputFile {
    enum class Format {
        Wav,       // audio pins, one channel each, 32-bit float
        AudioCsv,  // audio pins, a row per sample
        ValueCsv,  // list, number, bool and GUI pins, a row per change
        Midi,      // MIDI pins, one track each
    };
    Format format = Format::Wav;
    std::string file;  // relative to the output folder, normalised, never leaving it
    std::vector<PinRef> pins;
};

struct Plot {
    enum class Kind {
        Signals,   // `pins` (audio) over time, from clock `from` to `to`
        Response,  // H(z) from `pins` = the five coefficient outputs a0, a1, a2, b1, b2, at each of `clocks`
                   // (named in the patch, or the module's PinView::Biquad)
        Display,   // seven-segment digits: per digit its segment pins A to I, at each of `clocks` (named in
                   // the patch, or each module's PinView::SevenSegment)
        Notes,     // `pins` (MIDI) as piano rolls
    };
    Kind kind = Kind::Signals;
    std::string file;  // as OutputFile::file; an .svg file
    std::string title;
    std::vector<PinRef> pins;
    std::vector<std::vector<PinRef>> digits;  // Display
    std::vector<uint64_t> clocks;             // Response and Display, each before `frames`
    std::vector<std::string> labels;          // Response and Display: one per clock, or none
    uint64_t from = 0, to = 0;                // Signals
};

struct PatchDescription {
    std::string name;         // the file path, or the name given with the text: the FILE of messages
    std::string folder;       // where relative plug-in and media names were looked for
    std::string description;  // the patch's free text
    double sample_rate = 44100.0;
    int32_t block_size = 64;
    uint64_t frames = 0;  // the duration in samples, at least 1
    std::vector<PatchModule> modules;
    std::vector<PinSetting> settings;  // in file order
    std::vector<Wire> wires;
    std::vector<OutputFile> outputs;
    std::vector<Plot> plots;
    // Each WAV input read whole when the run is made, for a caller whose running thread may do no I/O
    // (a real-time audio thread); otherwise they are read a window at a time as the run goes.
    bool hold_wav_inputs = false;

    const sehost::PinInfo& pin_info(const PinRef& pin) const;
    // The setting of a pin, or null.
    const PinSetting* setting_of(const PinRef& pin) const;
    // The output wired to an input, or null.
    const PinRef* wired_from(const PinRef& input) const;
    // "module.label", "module.label#index" or "module.#index", as in the patch; PatchError at `name`
    // when there is no such pin.
    PinRef find_pin(const std::string& text) const;
};

// Views of a module's pins that the pictures draw. A plug-in may declare them for its modules (plughost
// reads them from the plug-in's contract file), so that a patch need not name the pins.
enum class PinView {
    Biquad,        // five audio outputs: a0, a1, a2 (numerator), b1, b2 (denominator), as Plot::Response reads them
    SevenSegment,  // nine pins: segments A to G, the tail H and the point I, as Plot::Display reads them
};

// The description indexes of the pins a module's plug-in declares for a view, in the view's order, or
// none when it declares none. May throw PatchError (a declaration that cannot be used, at its own place).
using ViewFinder = std::function<std::optional<std::vector<int>>(const PatchModule& module, PinView view)>;

// Finds and loads the plug-in file a patch names ("RZ_Glide.sem"), or answers null when there is none.
// May throw sehost::HostError (or PatchError) for a file that is not a usable plug-in; the reader
// relocates the message at the "plugin" value.
using PluginResolver = std::function<std::shared_ptr<sehost::PluginLibrary>(const std::string& plugin)>;

struct ReadOptions {
    // Folders to look for plug-in files in after the patch's own folder (then the build's plugins/).
    std::vector<std::string> plugin_dirs;
    // Replaces looking in folders when set (a caller holding its plug-ins loaded).
    PluginResolver resolver;
    // Override the patch's own values. They apply at reading, because every time in the patch becomes
    // a sample clock at that rate and is checked there (a time past the end, a sine at or above half the
    // rate, a WAV file's rate).
    std::optional<double> sample_rate;
    std::optional<int32_t> block_size;
    // The views plug-ins declare; unset, a picture names its pins itself.
    ViewFinder views;
    // The caller streams the run's outputs instead of holding them until the end: the duration may
    // then pass an hour (limits.h).
    bool streamed = false;
};

// Reads and checks a patch file. Every fault is a PatchError at its place.
PatchDescription read_patch_file(const std::string& path, const ReadOptions& options = {});
// The same for JSON text; `name` stands for the file in messages, and relative plug-in and media names
// are looked for in its folder.
PatchDescription read_patch_text(const std::string& json_text, const std::string& name,
                                 const ReadOptions& options = {});

// A caller's source for an unwired input, checked as a patch's own setting is: `pin` as in the patch,
// audio inputs take Constant, Steps, Ramp, Sine or Samples (sample values), MIDI inputs Midi, the other
// inputs Constant or Steps. PatchError at the description's name when the pin is an output, wired,
// set already, or of another kind.
void add_source(PatchDescription& patch, const std::string& pin, Source source);

}  // namespace sepatch
