/*
 * Turns the modules of a plug-in file into the Turtle files of an LV2 bundle. PlanBundle decides,
 * for each module the host reports, its ports, URI and file name, and records the modules whose
 * ports are refused. AddPreset then attaches presets; it keeps pointers into plan.presented, so no
 * modules may be added after the first preset. ManifestTtl, ModuleTtl and PresetTtl write text
 * from the finished plan. Names feed URIs through Slug and file names through SymbolFrom, each
 * with a fallback when nothing usable remains.
 */
#include "selv2/bundle.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "selv2/turtle.h"

namespace selv2 {

namespace {

// About text and notes as one comment: lines without trailing blanks, no blank lines at the ends.
std::string AboutText(const BundleModule& module) {
    std::string about;
    std::istringstream lines(module.about);
    std::string line;
    while (std::getline(lines, line)) {
        // Trailing blanks are cut on each line, and blank lines inside the text are kept: " \nHi
        // \n\n" becomes "\nHi\n\n" here and "Hi" once the ends are trimmed.
        const size_t end = line.find_last_not_of(" \t\r");
        about += (end == std::string::npos ? std::string() : line.substr(0, end + 1)) + "\n";
    }
    const size_t first = about.find_first_not_of('\n');
    about = first == std::string::npos ? std::string() : about.substr(first);
    while (!about.empty() && about.back() == '\n') {
        about.pop_back();
    }
    return about;
}

std::string Notes(const BundleModule& module) {
    std::string notes = "Bridged from the plug-in file's module " + std::to_string(module.module) + ".";
    // The volt note is added only when the module has at least one audio or CV port.
    const bool signal = std::any_of(module.ports.ports.begin(), module.ports.ports.end(),
                                    [](const Port& port) { return port.is_signal(); });
    if (signal) {
        notes += " Audio and CV ports carry the module's raw sample values, where 1.0 stands for 10 V.";
    }
    for (const LeftOut& pin : module.ports.left_out) {
        // Each left-out pin gets a line of its own, e.g. "Left out: pin 4 'Sync', <reason>.".
        notes += "\nLeft out: pin " + std::to_string(pin.pin) + (pin.label.empty() ? "" : " '" + pin.label + "'") +
                 ", " + pin.reason + ".";
    }
    return notes;
}

const char* PortClasses(PortKind kind) {
    switch (kind) {
        case PortKind::AudioIn:
            return "lv2:InputPort , lv2:AudioPort";
        case PortKind::AudioOut:
            return "lv2:OutputPort , lv2:AudioPort";
        case PortKind::CvIn:
            return "lv2:InputPort , lv2:CVPort";
        case PortKind::CvOut:
            return "lv2:OutputPort , lv2:CVPort";
        case PortKind::SettingIn:
        // A setting is shown to the host as an ordinary control port, while the bridge feeds it to
        // an audio-rate pin.
        case PortKind::ControlIn:
            return "lv2:InputPort , lv2:ControlPort";
        case PortKind::ControlOut:
            return "lv2:OutputPort , lv2:ControlPort";
        case PortKind::MidiIn:
            return "lv2:InputPort , atom:AtomPort";
        case PortKind::MidiOut:
            return "lv2:OutputPort , atom:AtomPort";
    }
    // Reached only for a value outside the listed kinds.
    return "";
}

// The LV2 unit of a metadata unit; volts, which LV2 names no unit for, as a unit of their own.
std::string UnitOf(const std::string& unit) {
    static const std::map<std::string, std::string> units = {
        {"ms", "units:ms"},
        {"s", "units:s"},
        {"Hz", "units:hz"},
        {"kHz", "units:khz"},
        {"dB", "units:db"},
        {"semitones", "units:semitone12TET"},
        {"cents", "units:cent"},
        {"octaves", "units:oct"},
        {"%", "units:pc"},
        {"bpm", "units:bpm"},
        {"samples", "units:frame"},
        {"V", "[ a units:Unit ; rdfs:label \"volt\" ; units:symbol \"V\" ; units:render \"%f V\" ]"},
    };
    const auto found = units.find(unit);
    // An unknown unit yields "", and WritePort then writes no units:unit.
    return found == units.end() ? std::string() : found->second;
}

// The plug-in class of a metadata category.
const char* ClassOf(const std::string& category) {
    static const std::map<std::string, const char*> classes = {
        {"filter", "lv2:FilterPlugin"},
        {"generator", "lv2:GeneratorPlugin"},
        {"oscillator", "lv2:OscillatorPlugin"},
        {"utility", "lv2:UtilityPlugin"},
        {"midi", "lv2:MIDIPlugin"},
        {"converter", "lv2:ConverterPlugin"},
        {"modulator", "lv2:ModulatorPlugin"},
        {"analyser", "lv2:AnalyserPlugin"},
        {"dynamics", "lv2:DynamicsPlugin"},
        {"delay", "lv2:DelayPlugin"},
        {"envelope", "lv2:EnvelopePlugin"},
        {"spatial", "lv2:SpatialPlugin"},
        {"mixer", "lv2:MixerPlugin"},
    };
    const auto found = classes.find(category);
    // An unknown category yields null, and the plug-in is typed only as lv2:Plugin.
    return found == classes.end() ? nullptr : found->second;
}

// The IRI of a port group: the module's URI with a fragment for the group, inputs and outputs apart.
std::string GroupIri(const BundleModule& module, const Port& port) {
    // The _in and _out suffixes give an input group and an output group of the same name distinct
    // IRIs.
    return Iri(module.uri + "#" + SymbolFrom(port.group, "group") + (port.is_input() ? "_in" : "_out"));
}

void WritePort(std::ostream& out, const BundleModule& module, const Port& port, size_t index) {
    const std::string in = "        ";
    // Each optional property below begins with " ;\n", so the last one written needs no separator
    // and "\n    ]" can close the node.
    out << "[\n" << in << "a " << PortClasses(port.kind) << " ;\n";
    out << in << "lv2:index " << index << " ;\n";
    out << in << "lv2:symbol " << Literal(port.symbol) << " ;\n";
    out << in << "lv2:name " << Literal(port.name);
    if (port.kind == PortKind::MidiIn || port.kind == PortKind::MidiOut) {
        out << " ;\n" << in << "atom:bufferType atom:Sequence ;\n" << in << "atom:supports midi:MidiEvent";
    }
    if (!port.volt_range.empty()) {
        out << " ;\n" << in << "rdfs:comment " << Literal("Sample values; 1.0 is 10 V. Range " + port.volt_range + ".");
    }
    if (port.kind == PortKind::SettingIn) {
        char scale[64];
        // %g writes the scale compactly: 100 becomes "100" and 0.5 becomes "0.5".
        std::snprintf(scale, sizeof scale, "%g", port.per_volt);
        out << " ;\n"
            << in << "rdfs:comment "
            << Literal("An audio-rate setting of the module, in " + port.unit + " (1 V = " + scale + " " + port.unit +
                       ").");
    }
    const std::string unit = UnitOf(port.unit);
    // MIDI ports never get a unit, even if their metadata names one.
    if (!unit.empty() && port.kind != PortKind::MidiIn && port.kind != PortKind::MidiOut) {
        out << " ;\n" << in << "units:unit " << unit;
    }
    if (port.kind == PortKind::ControlIn || port.kind == PortKind::SettingIn) {
        // A non-finite default is left out, so the host chooses its own starting value.
        if (std::isfinite(port.default_value)) {
            out << " ;\n" << in << "lv2:default " << Number(port.default_value);
        }
        if (port.has_range) {
            out << " ;\n"
                << in << "lv2:minimum " << Number(port.minimum) << " ;\n"
                << in << "lv2:maximum " << Number(port.maximum);
        }
    }
    if (!port.group.empty()) {
        out << " ;\n" << in << "pg:group " << GroupIri(module, port);
        // Only these three channel names have a designation; any other channel is left as a plain
        // group member.
        if (port.channel == "left" || port.channel == "right" || port.channel == "center") {
            out << " ;\n" << in << "lv2:designation pg:" << port.channel;
        }
    }
    std::vector<std::string> properties;
    // A CV port may be left unconnected (the bridge holds an input at 0 and writes no output): hosts
    // that cannot drive CV (most file processors) then still run the module.
    if (port.kind == PortKind::CvIn || port.kind == PortKind::CvOut) properties.push_back("lv2:connectionOptional");
    if (port.integer) properties.push_back("lv2:integer");
    if (port.toggled) properties.push_back("lv2:toggled");
    if (port.enumeration) properties.push_back("lv2:enumeration");
    for (size_t i = 0; i < properties.size(); ++i) {
        out << (i == 0 ? " ;\n" + in + "lv2:portProperty " : " , ") << properties[i];
    }
    for (size_t i = 0; i < port.scale_points.size(); ++i) {
        const ScalePoint& point = port.scale_points[i];
        out << (i == 0 ? " ;\n" + in + "lv2:scalePoint " : " ,\n" + in + "    ") << "[ rdfs:label "
            << Literal(point.label) << " ; rdf:value " << Number(point.value) << " ]";
    }
    out << "\n    ]";
}

// The port groups the module's ports name: a stereo group for a left and right pair.
void WriteGroups(std::ostream& out, const BundleModule& module) {
    // Keyed by IRI, so all ports of one group and direction share one entry.
    std::map<std::string, std::pair<const Port*, std::set<std::string>>> groups;  // by IRI
    for (const Port& port : module.ports.ports) {
        if (!port.group.empty()) {
            auto& group = groups[GroupIri(module, port)];
            // The last port seen stands for the group; because the IRI includes the direction, all
            // its ports are either inputs or outputs.
            group.first = &port;
            group.second.insert(port.channel);
        }
    }
    for (const auto& group : groups) {
        const Port& port = *group.second.first;
        const std::set<std::string>& channels = group.second.second;
        // Only exactly left and right make a stereo group: {left, right, center} gives pg:Group.
        const bool stereo = channels == std::set<std::string>{"left", "right"};
        out << group.first << "\n    a " << (stereo ? "pg:StereoGroup" : "pg:Group") << " , "
            << (port.is_input() ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n"
            << "    lv2:symbol " << Literal(SymbolFrom(port.group, "group") + (port.is_input() ? "_in" : "_out"))
            << " ;\n"
            << "    rdfs:label " << Literal(port.group) << " .\n\n";
    }
}

// A licence as a URI: one with a scheme as it stands, anything else as the SPDX page of that name.
std::string LicenseUri(const std::string& license) {
    const size_t colon = license.find(':');
    bool scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(license[0]));
    for (size_t i = 0; scheme && i < colon; ++i) {
        const char c = license[i];
        scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    return scheme ? license : "https://spdx.org/licenses/" + Slug(license, "unknown");
}

// "2.93" as minor 93, micro 0; "1.2.3" as minor 2, micro 3 (the major version is the URI's).
bool VersionParts(const std::string& version, long& minor, long& micro) {
    long major = 0;
    minor = 0;
    micro = 0;
    char tail = 0;
    // The trailing %c catches leftover text: "1.2.3b" reads 4 items and is refused, and "7" reads
    // 1 and is refused.
    const int read = std::sscanf(version.c_str(), "%ld.%ld.%ld%c", &major, &minor, &micro, &tail);
    // A version with a negative part is refused, and then no lv2:minorVersion or lv2:microVersion
    // is written.
    return (read == 2 || read == 3) && major >= 0 && minor >= 0 && micro >= 0;
}

// Namespaces used by the module files ModuleTtl writes.
const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

}  // namespace

std::string Slug(const std::string& text, const std::string& fallback) {
    std::string slug;
    // Characters URIs leave unreserved are kept, and each run of other characters becomes one '-',
    // never at the start: "My Synth!" becomes "My-Synth-" and then "My-Synth".
    for (const char c : Trimmed(text)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            slug += c;
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') {
        slug.pop_back();
    }
    // "." and ".." are replaced as well, because as path segments they would change the URI's
    // meaning.
    return slug.empty() || slug == "." || slug == ".." ? fallback : slug;
}

BundlePlan PlanBundle(const std::string& sem_file, const std::vector<sehost::ModuleInfo>& modules,
                      const BundleSource& source) {
    BundlePlan plan;
    plan.sem_file = sem_file;
    plan.plugin = source.plugin;
    plan.options = source.options;
    // Without a dot the whole name is the stem: "pack.sem" gives "pack", and "pack" stays "pack".
    const std::string stem = sem_file.substr(0, sem_file.rfind('.'));
    std::set<std::string> uris;
    // manifest.ttl is taken from the start, so no module file can replace it.
    std::set<std::string> files = {"manifest.ttl"};
    for (const sehost::ModuleInfo& info : modules) {
        BundleModule module;
        module.module = info.index;
        const auto meaning = source.modules.find(info.index);
        if (meaning != source.modules.end()) {
            module.meaning = meaning->second;
            module.category = meaning->second.category;
        }
        module.ports = MapPorts(info, module.meaning, source.options);
        if (!module.ports.refused.empty()) {
            // An over-long name is left out of the refusal text; only the module index is given.
            const std::string name = info.name.size() <= sehost::kMaxNameBytes ? Trimmed(info.name) : std::string();
            plan.refused.push_back("module " + std::to_string(info.index) + (name.empty() ? "" : " '" + name + "'") +
                                   ": " + module.ports.refused);
            continue;
        }
        module.id = info.id;
        module.name = Trimmed(info.name);
        if (module.name.empty()) {
            // The fallback order is the trimmed name, then the trimmed id, then "<stem> module
            // <index>".
            module.name = Trimmed(info.id).empty() ? stem + " module " + std::to_string(info.index) : Trimmed(info.id);
        }
        module.about = info.about;
        const std::string index = std::to_string(info.index);
        module.uri = source.uri_base + Slug(stem, "plugin") + "/" + Slug(info.id, index);
        if (!uris.insert(module.uri).second) {  // two modules of one slug: the later ones get their index
            // For example, ids "osc" at modules 3 and 5 give ".../osc" and ".../osc-5".
            module.uri += "-" + index;
            uris.insert(module.uri);
        }
        const std::string base = SymbolFrom(module.name, "module" + index);
        module.ttl_file = base + ".ttl";
        // Clashing file names are numbered from 2: a second "Osc.ttl" becomes "Osc_2.ttl", a third
        // "Osc_3.ttl".
        for (int n = 2; files.count(module.ttl_file) != 0; ++n) {
            module.ttl_file = base + "_" + std::to_string(n) + ".ttl";
        }
        files.insert(module.ttl_file);
        plan.presented.push_back(module);
    }
    return plan;
}

void AddPreset(BundlePlan& plan, const Preset& preset) {
    BundlePlan::PresetFile file;
    file.preset = preset;
    for (const BundleModule& module : plan.presented) {
        if (module.module == preset.module) {
            // If several presented modules share the index, the last one is used.
            file.module = &module;
        }
    }
    if (file.module == nullptr) {
        // Presets are accepted only for presented modules, so a refused module cannot gain one.
        throw std::runtime_error("module " + std::to_string(preset.module) + " has no LV2 form in this bundle");
    }
    // The preset file name is made unique against the manifest, every module file and every
    // earlier preset.
    std::set<std::string> taken = {"manifest.ttl"};
    for (const BundleModule& module : plan.presented) taken.insert(module.ttl_file);
    for (const auto& other : plan.presets) taken.insert(other.ttl_file);
    const std::string base = "preset_" + SymbolFrom(preset.name, "preset");
    file.ttl_file = base + ".ttl";
    for (int n = 2; taken.count(file.ttl_file) != 0; ++n) {
        file.ttl_file = base + "_" + std::to_string(n) + ".ttl";
    }
    // ".ttl" is dropped from the URI: "preset_warm_2.ttl" gives "<module
    // uri>/preset/preset_warm_2".
    file.uri = file.module->uri + "/preset/" + file.ttl_file.substr(0, file.ttl_file.size() - 4);
    plan.presets.push_back(file);
}

std::string ManifestTtl(const BundlePlan& plan) {
    std::ostringstream out;
    out << "# The modules of " << CommentText(plan.sem_file)
        << " as LV2 plug-ins, run by the bridge on the host core.\n";
    for (const std::string& refused : plan.refused) {
        out << "# Not presented: " << CommentText(refused) << "\n";
    }
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const BundleModule& module : plan.presented) {
        // The manifest names only the type, the binary and the file with the details, leaving the
        // rest to the files it points to.
        out << Iri(module.uri) << "\n"
            << "    a lv2:Plugin ;\n"
            << "    lv2:binary <" << kBridgeBinary << "> ;\n"
            << "    rdfs:seeAlso " << Iri(module.ttl_file) << " .\n\n";
    }
    for (const auto& preset : plan.presets) {
        out << Iri(preset.uri) << "\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo " << Iri(preset.module->uri) << " ;\n"
            << "    rdfs:seeAlso " << Iri(preset.ttl_file) << " .\n\n";
    }
    return out.str();
}

std::string ModuleTtl(const BundleModule& module, const PluginMeaning& plugin) {
    std::ostringstream out;
    out << "# " << CommentText(module.name) << ": module " << module.module
        << " of the plug-in file beside this one.\n";
    for (const LeftOut& pin : module.ports.left_out) {
        out << "# No port for pin " << pin.pin << (pin.label.empty() ? "" : " '" + CommentText(pin.label) + "'") << ": "
            << pin.reason << ".\n";
    }
    out << kPrefixes;
    // Groups are written first as subjects of their own; the ports refer to them by IRI.
    WriteGroups(out, module);
    const char* plugin_class = ClassOf(module.category);
    // doap:maintainer is a property of a project.
    const bool maintained = !plugin.maintainer_name.empty() || !plugin.maintainer_email.empty();
    out << Iri(module.uri) << "\n"
        << "    a lv2:Plugin" << (plugin_class != nullptr ? std::string(" , ") + plugin_class : "")
        << (maintained ? " , doap:Project" : "") << " ;\n"
        << "    doap:name " << Literal(module.name) << " ;\n";
    if (!plugin.license.empty()) {
        out << "    doap:license " << Iri(LicenseUri(plugin.license)) << " ;\n";
    }
    if (maintained) {
        out << "    doap:maintainer [ a foaf:Person";
        if (!plugin.maintainer_name.empty()) out << " ; foaf:name " << Literal(plugin.maintainer_name);
        if (!plugin.maintainer_email.empty()) out << " ; foaf:mbox " << Iri("mailto:" + plugin.maintainer_email);
        out << " ] ;\n";
    }
    long minor = 0;
    long micro = 0;
    if (VersionParts(plugin.version, minor, micro)) {
        out << "    lv2:minorVersion " << minor << " ;\n    lv2:microVersion " << micro << " ;\n";
    }
    const std::string about = AboutText(module);
    // The module's own text comes first, then the bridge's notes after a blank line; with no text,
    // only the notes are written.
    out << "    rdfs:comment " << Literal((about.empty() ? "" : about + "\n\n") + Notes(module)) << " ;\n";
    out << "    lv2:optionalFeature lv2:hardRTCapable , log:log , opts:options ;\n";
    // urid:map is required only when the port mapping says the module needs it.
    if (module.ports.needs_urid_map) {
        out << "    lv2:requiredFeature urid:map ;\n";
    }
    out << "    opts:supportedOption bufsz:nominalBlockLength , bufsz:maxBlockLength ;\n";
    out << "    lv2:port ";
    for (size_t i = 0; i < module.ports.ports.size(); ++i) {
        if (i > 0) {
            out << " , ";
        }
        // Each port's lv2:index is its position in module.ports.ports.
        WritePort(out, module, module.ports.ports[i], i);
    }
    out << " .\n";
    return out.str();
}

std::string PresetTtl(const BundlePlan::PresetFile& preset) {
    std::ostringstream out;
    out << "# Preset " << CommentText(preset.preset.name) << " of " << CommentText(preset.module->name) << ".\n"
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        << Iri(preset.uri) << "\n"
        << "    a pset:Preset ;\n"
        << "    lv2:appliesTo " << Iri(preset.module->uri) << " ;\n"
        << "    rdfs:label " << Literal(preset.preset.name);
    const auto& values = preset.preset.values;
    for (size_t i = 0; i < values.size(); ++i) {
        // Each stored value becomes one lv2:port node holding the port's symbol and its value.
        out << (i == 0 ? " ;\n    lv2:port " : " , ") << "[\n        lv2:symbol " << Literal(values[i].first)
            << " ;\n        pset:value " << Number(values[i].second) << "\n    ]";
    }
    out << " .\n";
    return out.str();
}

}  // namespace selv2
