// The bridge index: what the bridge needs to find each module of a bundle and make the same ports the
// writer described. Line-based text, one word a field, every free text percent-encoded.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "selv2/bundle.h"

namespace selv2 {
namespace {

// The parser accepts either header line; IndexText always writes the second.
constexpr const char* kHeader1 = "se-lv2-bridge 1";
constexpr const char* kHeader2 = "se-lv2-bridge 2";

// An absent value is written as "-". The %.17g format gives enough digits for strtod to read back
// the same double, e.g. 0.1 becomes "0.10000000000000001".
std::string Word(const std::optional<double>& value) {
    if (!value) {
        return "-";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *value);
    return text;
}

// An empty text becomes "-". Percent-encoding turns spaces into %20, so the text stays a single
// whitespace-separated word.
std::string Word(const std::string& text) { return text.empty() ? "-" : PercentEncode(text); }

// Any role other than audio, cv or control is written as "unspecified", which ParseIndex reads
// back as PinRole::Unspecified.
const char* RoleWord(PinRole role) {
    switch (role) {
        case PinRole::Audio:
            return "audio";
        case PinRole::Cv:
            return "cv";
        case PinRole::Control:
            return "control";
        default:
            return "unspecified";
    }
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
            // Casting through unsigned char keeps bytes above 0x7F from sign-extending, so 0xE9
            // becomes "%E9" and not a longer number.
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        }
    }
    return out;
}

std::string PercentDecode(const std::string& text) {
    // Returns the digit's value, or -1 for a character that is not a hex digit, in either letter
    // case.
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' that is not followed by two hex digits is copied as it is and not decoded.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string IndexText(const BundlePlan& plan) {
    std::ostringstream out;
    out << kHeader2 << "\n";
    out << "sem " << PercentEncode(plan.sem_file) << "\n";
    if (plan.options.cv_ports) {
        out << "option cv-ports\n";
    }
    for (const BundleModule& module : plan.presented) {
        // Only the id is encoded here; the signature and URI are written raw and taken to be
        // single words already.
        out << "module " << module.module << " " << PercentEncode(module.id) << " " << module.ports.signature() << " "
            << module.uri << "\n";
        // Pins come out in ascending pin index because `pins` is a std::map. A per_volt of zero or
        // less is written as "-", meaning none given.
        for (const auto& pin : module.meaning.pins) {
            const PinMeaning& m = pin.second;
            out << "pin " << pin.first << " " << RoleWord(m.role) << " " << Word(m.unit) << " "
                << Word(m.per_volt > 0 ? std::optional<double>(m.per_volt) : std::nullopt) << " " << Word(m.minimum)
                << " " << Word(m.maximum) << " " << Word(m.default_value) << "\n";
        }
    }
    return out.str();
}

BundleIndex ParseIndex(const std::string& text) {
    BundleIndex index;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || (line != kHeader1 && line != kHeader2)) {
        throw std::runtime_error("not a bridge index (its first line is not \"" + std::string(kHeader2) + "\")");
    }
    int number = 1;
    // "-" means absent. Any other word must be consumed whole by strtod and must be finite, so
    // "1x", "inf" and "nan" are refused.
    auto number_of = [&number](const std::string& word) -> std::optional<double> {
        if (word == "-") {
            return std::nullopt;
        }
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        if (word.empty() || *end != '\0' || !std::isfinite(value)) {
            throw std::runtime_error("line " + std::to_string(number) + ": '" + word + "' is not a number");
        }
        return value;
    };
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::string keyword;
        // A blank line leaves the keyword empty and is skipped at the end of the chain. Words
        // after the expected fields are ignored.
        words >> keyword;
        if (keyword == "sem") {
            std::string file;
            words >> file;
            // A later "sem" line replaces an earlier one. A "sem" line without a word leaves the
            // name empty, which the final check refuses.
            index.sem_file = PercentDecode(file);
        } else if (keyword == "option") {
            std::string option;
            words >> option;
            if (option != "cv-ports") {
                throw std::runtime_error("line " + std::to_string(number) + ": unknown option '" + option + "'");
            }
            index.options.cv_ports = true;
        } else if (keyword == "module") {
            IndexEntry entry;
            std::string id;
            // The module index must read as an int, and all four fields must be present.
            if (!(words >> entry.module >> id >> entry.signature >> entry.uri)) {
                throw std::runtime_error("line " + std::to_string(number) + " is not \"module INDEX ID PORTS URI\"");
            }
            entry.id = PercentDecode(id);
            index.entries.push_back(entry);
        } else if (keyword == "pin") {
            int pin = 0;
            std::string role, unit, per_volt, minimum, maximum, initial;
            // A pin line belongs to the most recent module line, so it cannot come before the
            // first one. A repeated pin index replaces the earlier meaning.
            if (index.entries.empty() || !(words >> pin >> role >> unit >> per_volt >> minimum >> maximum >> initial)) {
                throw std::runtime_error("line " + std::to_string(number) +
                                         " is not \"pin INDEX ROLE UNIT PER_VOLT MIN MAX DEFAULT\" after a module");
            }
            PinMeaning meaning;
            // An unknown role word is not an error and maps to PinRole::Unspecified.
            meaning.role = role == "audio"     ? PinRole::Audio
                           : role == "cv"      ? PinRole::Cv
                           : role == "control" ? PinRole::Control
                                               : PinRole::Unspecified;
            meaning.unit = unit == "-" ? std::string() : PercentDecode(unit);
            // A per_volt of "-" becomes 0, the PinMeaning value for "none given".
            meaning.per_volt = number_of(per_volt).value_or(0.0);
            meaning.minimum = number_of(minimum);
            meaning.maximum = number_of(maximum);
            meaning.default_value = number_of(initial);
            index.entries.back().meaning.pins[pin] = meaning;
        } else if (!keyword.empty()) {
            throw std::runtime_error("line " + std::to_string(number) + ": unknown entry '" + keyword + "'");
        }
    }
    // The index must name the plug-in file as a bare name with no '/', so that the file lies
    // directly inside the bundle.
    if (index.sem_file.empty() || index.sem_file.find('/') != std::string::npos) {
        throw std::runtime_error("it names no plug-in file in the bundle");
    }
    return index;
}

}  // namespace selv2
