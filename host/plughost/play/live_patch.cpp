/*
 * Loads a patch file for live play by taking every setting written as {"live": ...} out of the
 * JSON, reading the rest through the sepatch library at the server's rate and period, and turning
 * each live setting into a MIDI input port that feeds that pin. Audio and MIDI pins named by the
 * patch's outputs become output ports, with duplicates dropped. The constructor keeps the file's
 * own sample_rate and block_size for reporting, then hands the description to a PatchRun.
 * resolve_change later checks a typed module, label and value against that description and reads
 * the value through a one-module patch, so it is read the way a setting in the file is.
 */
#include "seplay/live_patch.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "sepatch/json_node.h"
#include "sepatch/pin_names.h"
#include "sepatch/pin_text.h"
#include "sepatch/text.h"

namespace plughost {
namespace {

using sepatch::Json;
using sepatch::Node;

// A live source found in the patch, still in its place for messages.
struct LiveSource {
    // The instance name under "modules", as written in the file.
    std::string module;
    std::string label;
    // The JACK port this source becomes; "module.label" unless the body gives "port".
    std::string port;
    // The setting's place in the untouched file, so a fault found after the library has read the
    // patch still points at the line that caused it.
    Node node;
};

// Takes every {"live": ...} setting out of `root`, so that the library reads the rest as the patch.
std::vector<LiveSource> take_live_sources(Json& root, const Json& original, const std::string& path) {
    std::vector<LiveSource> found;
    // A root without a "modules" object yields no live sources, and `root` is left as it was for
    // the patch reader.
    if (!root.is_object() || !root.contains("modules") || !root["modules"].is_object()) return found;
    // Nodes walk `original` rather than `root`, because `root` loses the live settings below while
    // `original` keeps every place a message may need.
    const Node modules = Node(original, path).at("modules");
    for (auto& [name, module] : root["modules"].items()) {
        if (!module.is_object() || !module.contains("set") || !module["set"].is_object()) continue;
        Json& settings = module["set"];
        std::vector<std::string> live;
        // Labels are gathered first and erased afterwards, since erasing from `settings` while
        // iterating its items would break the loop. Only an object whose one key is "live" counts;
        // {"live": ..., "x": ...} stays for the library to judge.
        for (auto& [label, value] : settings.items())
            if (value.is_object() && value.size() == 1 && value.contains("live")) live.push_back(label);
        for (const std::string& label : live) {
            const Node node = modules.at(name).at("set").at(label);
            const Node body = node.at("live");
            // {"live": true} or {"live": "keys"} fails here with the expected form.
            if (!body.is_object()) body.fail("a live MIDI source is {\"live\": {\"port\": \"NAME\"}}");
            body.allow_keys({"port"});
            // The default port name, e.g. module "lead" with label "MIDI In" gives "lead.MIDI In".
            std::string port = name + "." + label;
            if (auto given = body.find("port")) {
                port = given->string();
                // In a JACK full port name ":" separates client from port, so a colon here could
                // not name this client's port.
                if (port.empty() || port.find(':') != std::string::npos)
                    given->fail("a port name is not empty and holds no \":\"");
            }
            found.push_back({name, label, port, node});
            // Without this erase the library would read the {"live": ...} object as the pin's
            // setting.
            settings.erase(label);
        }
    }
    return found;
}

}  // namespace

// The file is read once; `rest` loses the live settings and is what the library reads, while
// `original` keeps them for messages and for the file's own timing.
LivePatch::LivePatch(const std::string& path, const LiveOptions& options) {
    const Json original = sepatch::read_json_file(path);
    Json rest = original;
    const std::vector<LiveSource> live = take_live_sources(rest, original, path);

    // Defaults stand in when the file lacks the key or holds a non-number, e.g. "sample_rate":
    // "44100" falls back to the default rate.
    const sepatch::PatchDescription defaults;
    m_own_sample_rate = original.is_object() && original.contains("sample_rate") && original["sample_rate"].is_number()
                            ? original["sample_rate"].get<double>()
                            : defaults.sample_rate;
    m_own_block_size = original.is_object() && original.contains("block_size") && original["block_size"].is_number()
                           ? original["block_size"].get<int32_t>()
                           : defaults.block_size;

    // The options carry the server's rate and period, so the library builds the patch at those
    // rather than at the file's own.
    sepatch::ReadOptions read;
    read.plugin_dirs = options.plugin_dirs;
    read.sample_rate = options.sample_rate;
    read.block_size = options.block_size;
    read.views = options.views;
    sepatch::PatchDescription description = sepatch::read_patch_text(rest.dump(), path, read);

    // Port name to index in m_midi_inputs, so several live sources that give the same "port" feed
    // one port; e.g. two settings with "port": "keys" make one port with two pins.
    std::map<std::string, size_t> ports;
    for (const LiveSource& source : live) {
        sepatch::PinRef pin;
        // A lookup failure is reported at the live setting's place in the file, not at a place in
        // `rest`.
        try {
            pin = sepatch::find_pin_of(description, sepatch::find_module(description, source.module), source.label);
        } catch (const sepatch::PatchError& e) {
            source.node.fail(e.reason());
        }
        // The text used in messages and for pin identity, e.g. "lead.MIDI In".
        pin.text = source.module + "." + source.label;
        const sehost::PinInfo& info = description.pin_info(pin);
        // A live source must feed a MIDI input; an output or a pin of another type fails with what
        // it is.
        if (!sepatch::is_midi_pin(info) || info.is_output())
            source.node.fail("a live source feeds a MIDI input; " + sepatch::in_quotes(pin.text) + " is " +
                             (info.is_output() ? "an output" : "of type " + sepatch::datatype_name(info.datatype)));
        // A pin already driven by a wire cannot also take a live source.
        if (const sepatch::PinRef* from = description.wired_from(pin))
            source.node.fail(sepatch::in_quotes(pin.text) + " is wired from " + sepatch::in_quotes(from->text) +
                             "; a wired input cannot be set");
        // emplace keeps the existing index when the name repeats; a new port is added only when
        // the name is fresh, and the pin joins it either way.
        auto [at, fresh] = ports.emplace(source.port, m_midi_inputs.size());
        if (fresh) m_midi_inputs.push_back({source.port, {}});
        m_midi_inputs[at->second].pins.push_back(pin);
    }

    // Each audio or MIDI pin the patch writes out becomes a port, once, in the order of the outputs.
    for (const sepatch::OutputFile& output : description.outputs) {
        for (const sepatch::PinRef& pin : output.pins) {
            const sehost::PinInfo& info = description.pin_info(pin);
            // Pins that are neither audio nor MIDI are written to files but get no port.
            std::vector<LivePort>* ports_of_kind = sepatch::is_audio_pin(info)  ? &m_audio_outputs
                                                   : sepatch::is_midi_pin(info) ? &m_midi_outputs
                                                                                : nullptr;
            if (ports_of_kind == nullptr) continue;
            // A pin named in two outputs becomes one port, found by its text; ports keep the order
            // of first appearance.
            if (std::none_of(ports_of_kind->begin(), ports_of_kind->end(),
                             [&](const LivePort& port) { return port.name == pin.text; }))
                ports_of_kind->push_back({pin.text, {pin}});
        }
    }
    // The run goes on in the audio thread, which reads no file.
    description.hold_wav_inputs = true;
    // The run takes ownership of the description; later lookups go through it.
    m_run = std::make_unique<sepatch::PatchRun>(std::move(description));
}

// Turns one typed set into a PinChange: it finds the pin, rejects wired and MIDI pins, types the
// value text, reads it through a one-module patch, and maps the setting's target to the change
// kind. Library errors come out as std::runtime_error carrying the same reason.
PinChange LivePatch::resolve_change(const std::string& module, const std::string& label, const std::string& value,
                                    bool value_quoted) const {
    const sepatch::PatchDescription& patch = description();
    int module_index = -1;
    sepatch::PinRef pin;
    try {
        module_index = sepatch::find_module(patch, module);
        pin = sepatch::find_pin_of(patch, module_index, label);
    } catch (const sepatch::PatchError& e) {
        throw std::runtime_error(e.reason());  // about the line typed, not the patch file
    }
    pin.text = module + "." + label;
    const sehost::PinInfo& info = patch.pin_info(pin);
    if (const sepatch::PinRef* from = patch.wired_from(pin))
        throw std::runtime_error(sepatch::in_quotes(pin.text) + " is wired from " + sepatch::in_quotes(from->text) +
                                 "; a wired input cannot be set");
    if (sepatch::is_midi_pin(info))
        throw std::runtime_error(sepatch::in_quotes(pin.text) + " is a MIDI pin; play it from a port");

    Json typed;
    // A quoted value stays text even when it reads as a number, while a bare one is parsed as
    // JSON, so 2.5 becomes a number and true a boolean; bare text that is not JSON stays text.
    if (value_quoted) {
        typed = value;
    } else {
        try {
            typed = Json::parse(value);
        } catch (const std::exception&) {
            typed = value;  // a bare list entry: OFF, LPF B
        }
    }
    if (typed.is_object() || typed.is_array()) throw std::runtime_error("a typed value is one value, not a source");
    // The patch reader would offer sources here too; a typed audio value can only be volts.
    if (info.datatype == DT_FSAMPLE && !typed.is_number())
        throw std::runtime_error(sepatch::in_quotes(pin.text) + " is an audio pin: type volts, a number such as 2.5");

    // The value read exactly as the patch file reads a setting of this pin: a one-module patch of the
    // same module, read by the library.
    Json single;
    // The one-module patch uses the live patch's sample rate, so a value that depends on the rate
    // reads the same as in the running patch.
    single["duration"] = 1;
    single["sample_rate"] = patch.sample_rate;
    // The plug-in name is only a key for the resolver below, and the module is chosen by its index
    // in that library.
    single["modules"][module]["plugin"] = "live";
    single["modules"][module]["module"] = patch.modules[static_cast<size_t>(module_index)].info->index;
    single["modules"][module]["set"][label] = typed;
    sepatch::ReadOptions read;
    const std::shared_ptr<sehost::PluginLibrary> library = patch.modules[static_cast<size_t>(module_index)].library;
    // Every plug-in name resolves to the library the live module came from, so no plug-in
    // directories are searched.
    read.resolver = [library](const std::string&) { return library; };
    sepatch::PatchDescription one;
    try {
        // The live patch's name goes along so any message names the patch.
        one = sepatch::read_patch_text(single.dump(), patch.name, read);
    } catch (const sepatch::PatchError& e) {
        throw std::runtime_error(e.reason());
    }
    // The one-module patch sets only `label`, so its first setting is the typed one.
    const sepatch::PinSetting& setting = one.settings.front();

    PinChange change;
    change.pin = address(pin);
    // The constant read by the library; for audio the check below makes sure the source was a
    // constant.
    change.value = setting.source.constant;
    switch (setting.target) {
        case sepatch::PinSetting::Target::Gui:
            change.kind = PinChange::Kind::Gui;
            // A GUI change records whether the pin holds a float, as against other GUI types.
            change.gui_float = info.datatype == DT_FLOAT;
            break;
        case sepatch::PinSetting::Target::Value:
            change.kind = PinChange::Kind::Value;
            break;
        case sepatch::PinSetting::Target::Audio:
            // An audio pin can only be held at a typed number of volts live; any other source the
            // reader made from the text is refused.
            if (setting.source.kind != sepatch::Source::Kind::Constant)
                throw std::runtime_error("an audio pin takes volts here");
            change.kind = PinChange::Kind::Audio;
            break;
        case sepatch::PinSetting::Target::Midi:
            // The MIDI check above already refuses these; the case keeps the switch complete.
            throw std::runtime_error(sepatch::in_quotes(pin.text) + " is a MIDI pin");
    }
    return change;
}

}  // namespace plughost
