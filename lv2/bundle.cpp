#include "selv2/bundle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace selv2 {

namespace {

// Module texts come from the plug-in as bytes; Turtle wants UTF-8. Valid UTF-8 is kept, and any other
// byte is taken as Latin-1 (the plug-ins' own platform speaks a Windows code page).
std::string AsUtf8(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

// A Turtle string literal.
std::string Literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : AsUtf8(text)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// A decimal literal that Turtle reads as a number (always with a point or an exponent).
std::string Number(float value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string number = text;
    if (number.find_first_of(".e") == std::string::npos) {
        number += ".0";
    }
    return number;
}

// About text and notes as one comment: lines without trailing blanks, no blank lines at the ends.
std::string AboutText(const BundleModule& module) {
    std::string about;
    std::istringstream lines(module.about);
    std::string line;
    while (std::getline(lines, line)) {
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
    const bool audio = std::any_of(module.ports.ports.begin(), module.ports.ports.end(), [](const Port& port) {
        return port.kind == PortKind::AudioIn || port.kind == PortKind::AudioOut;
    });
    if (audio) {
        notes += " Audio ports carry the module's raw sample values, where 1.0 stands for 10 V.";
    }
    for (const LeftOut& pin : module.ports.left_out) {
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
        case PortKind::ControlIn:
            return "lv2:InputPort , lv2:ControlPort";
        case PortKind::ControlOut:
            return "lv2:OutputPort , lv2:ControlPort";
        case PortKind::MidiIn:
            return "lv2:InputPort , atom:AtomPort";
        case PortKind::MidiOut:
            return "lv2:OutputPort , atom:AtomPort";
    }
    return "";
}

void WritePort(std::ostream& out, const Port& port, size_t index) {
    const std::string in = "        ";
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
    if (port.kind == PortKind::ControlIn) {
        if (std::isfinite(port.default_value)) {
            out << " ;\n" << in << "lv2:default " << Number(port.default_value);
        }
        if (port.has_range) {
            out << " ;\n"
                << in << "lv2:minimum " << Number(port.minimum) << " ;\n"
                << in << "lv2:maximum " << Number(port.maximum);
        }
    }
    std::vector<std::string> properties;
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

}  // namespace

std::string PercentEncode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        }
    }
    return out;
}

std::string PercentDecode(const std::string& text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

BundlePlan PlanBundle(const std::string& sem_file, const std::vector<sehost::ModuleInfo>& modules,
                      const std::string& uri_base) {
    BundlePlan plan;
    plan.sem_file = sem_file;
    const std::string stem = sem_file.substr(0, sem_file.rfind('.'));
    std::set<std::string> uris;
    std::set<std::string> files = {"manifest.ttl"};
    for (const sehost::ModuleInfo& info : modules) {
        BundleModule module;
        module.module = info.index;
        module.ports = MapPorts(info);
        if (!module.ports.refused.empty()) {
            const std::string name = info.name.size() <= sehost::kMaxNameBytes ? Trimmed(info.name) : std::string();
            plan.refused.push_back("module " + std::to_string(info.index) + (name.empty() ? "" : " '" + name + "'") +
                                   ": " + module.ports.refused);
            continue;
        }
        module.id = info.id;
        module.name = Trimmed(info.name);
        if (module.name.empty()) {
            module.name = Trimmed(info.id).empty() ? stem + " module " + std::to_string(info.index) : Trimmed(info.id);
        }
        module.about = info.about;
        const std::string id = Trimmed(info.id).empty() ? std::to_string(info.index) : Trimmed(info.id);
        module.uri = uri_base + PercentEncode(stem) + "/" + PercentEncode(id);
        if (!uris.insert(module.uri).second) {  // two modules of one id: the later ones get their index
            module.uri += "-" + std::to_string(info.index);
            uris.insert(module.uri);
        }
        const std::string base = SymbolFrom(module.name, "module" + std::to_string(info.index));
        module.ttl_file = base + ".ttl";
        for (int n = 2; files.count(module.ttl_file) != 0; ++n) {
            module.ttl_file = base + "_" + std::to_string(n) + ".ttl";
        }
        files.insert(module.ttl_file);
        plan.presented.push_back(module);
    }
    return plan;
}

std::string ManifestTtl(const BundlePlan& plan) {
    std::ostringstream out;
    out << "# The modules of " << plan.sem_file << " as LV2 plug-ins, run by the bridge on the host core.\n";
    for (const std::string& refused : plan.refused) {
        out << "# Not presented: " << AsUtf8(refused) << "\n";
    }
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const BundleModule& module : plan.presented) {
        out << "<" << module.uri << ">\n"
            << "    a lv2:Plugin ;\n"
            << "    lv2:binary <" << kBridgeBinary << "> ;\n"
            << "    rdfs:seeAlso <" << module.ttl_file << "> .\n\n";
    }
    return out.str();
}

std::string ModuleTtl(const BundleModule& module) {
    std::ostringstream out;
    out << "# " << AsUtf8(module.name) << ": module " << module.module << " of the plug-in file beside this one.\n";
    for (const LeftOut& pin : module.ports.left_out) {
        out << "# No port for pin " << pin.pin << (pin.label.empty() ? "" : " '" + AsUtf8(pin.label) + "'") << ": "
            << pin.reason << ".\n";
    }
    out << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        << "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
        << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
        << "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
        << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";
    out << "<" << module.uri << ">\n"
        << "    a lv2:Plugin ;\n"
        << "    doap:name " << Literal(module.name) << " ;\n";
    const std::string about = AboutText(module);
    out << "    rdfs:comment " << Literal((about.empty() ? "" : about + "\n\n") + Notes(module)) << " ;\n";
    out << "    lv2:optionalFeature lv2:hardRTCapable , log:log , opts:options ;\n";
    if (module.ports.needs_urid_map) {
        out << "    lv2:requiredFeature urid:map ;\n";
    }
    out << "    opts:supportedOption bufsz:nominalBlockLength , bufsz:maxBlockLength ;\n";
    out << "    lv2:port ";
    for (size_t i = 0; i < module.ports.ports.size(); ++i) {
        if (i > 0) {
            out << " , ";
        }
        WritePort(out, module.ports.ports[i], i);
    }
    out << " .\n";
    return out.str();
}

std::string IndexText(const BundlePlan& plan) {
    std::ostringstream out;
    out << "se-lv2-bridge 1\n";
    out << "sem " << PercentEncode(plan.sem_file) << "\n";
    for (const BundleModule& module : plan.presented) {
        out << "module " << module.module << " " << PercentEncode(module.id) << " " << module.ports.signature() << " "
            << module.uri << "\n";
    }
    return out.str();
}

BundleIndex ParseIndex(const std::string& text) {
    BundleIndex index;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "se-lv2-bridge 1") {
        throw std::runtime_error("not a bridge index (its first line is not \"se-lv2-bridge 1\")");
    }
    int number = 1;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "sem") {
            std::string file;
            words >> file;
            index.sem_file = PercentDecode(file);
        } else if (keyword == "module") {
            IndexEntry entry;
            std::string id;
            if (!(words >> entry.module >> id >> entry.signature >> entry.uri)) {
                throw std::runtime_error("line " + std::to_string(number) + " is not \"module INDEX ID PORTS URI\"");
            }
            entry.id = PercentDecode(id);
            index.entries.push_back(entry);
        } else if (!keyword.empty()) {
            throw std::runtime_error("line " + std::to_string(number) + ": unknown entry '" + keyword + "'");
        }
    }
    if (index.sem_file.empty() || index.sem_file.find('/') != std::string::npos) {
        throw std::runtime_error("it names no plug-in file in the bundle");
    }
    return index;
}

}  // namespace selv2
