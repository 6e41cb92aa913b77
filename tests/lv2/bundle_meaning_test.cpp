// What the bundle writer makes of a module's pins and texts, without a host: ports by the meaning the
// contract metadata gives (settings in their units, CV, numeric lists, port groups), the plug-in's
// metadata, and texts that cannot break out of the Turtle they are written into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "selv2/bundle.h"
#include "selv2/ports.h"
#include "selv2/turtle.h"

namespace {

namespace fs = std::filesystem;
using selv2::PinRole;
using selv2::PortKind;

sehost::PinInfo Pin(int index, const std::string& label, int32_t direction, int32_t datatype,
                    std::optional<std::string> extra = {}, std::optional<std::string> default_value = {}) {
    sehost::PinInfo pin;
    pin.index = index;
    pin.label = label;
    pin.direction = direction;
    pin.datatype = datatype;
    pin.datatype_extra = extra;
    pin.default_value = default_value;
    pin.audio_index = index;
    return pin;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Scratch {
    fs::path path = fs::temp_directory_path() / ("lv2-meaning-test-" + std::to_string(::getpid()));
    Scratch() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
};

// Runs a shell command, answers its exit status and what it printed.
std::pair<int, std::string> Shell(const std::string& command, const fs::path& folder) {
    const fs::path report = folder / "report.txt";
    const int status = std::system((command + " > '" + report.string() + "' 2>&1").c_str());
    return {status, ReadText(report)};
}

// A module like an author's: a sound input and output, a time setting, a cutoff in volts without a
// unit's metadata beyond its role, a CV input and output, a list of numbers, a list of names with a
// blank entry, a blank-labelled list, a stereo pair.
sehost::ModuleInfo AuthorsModule() {
    sehost::ModuleInfo module;
    module.name = "Divider";
    module.id = "Clock Divider v2";
    module.about = "Divides a clock.";
    module.pins = {
        Pin(0, "In", DR_IN, DT_FSAMPLE),
        Pin(1, "Rise (ms)", DR_IN, DT_FSAMPLE, std::string("10,0"), "0.1"),
        Pin(2, "Cutoff", DR_IN, DT_FSAMPLE, std::string("10,-10"), "5"),
        Pin(3, "Mod", DR_IN, DT_FSAMPLE),
        Pin(4, "Divide By", DR_IN, DT_ENUM, std::string("2,3,4,5,6,7,8,16"), "4"),
        Pin(5, "Shape", DR_IN, DT_ENUM, std::string("Sine,,Square"), "Square"),
        Pin(6, "", DR_IN, DT_ENUM, std::string(" "), "0"),
        Pin(7, "Left Out", DR_OUT, DT_FSAMPLE),
        Pin(8, "Right Out", DR_OUT, DT_FSAMPLE),
        Pin(9, "b1", DR_OUT, DT_FSAMPLE),
    };
    return module;
}

selv2::ModuleMeaning AuthorsMeaning() {
    selv2::ModuleMeaning meaning;
    meaning.category = "utility";
    selv2::PinMeaning rise;
    rise.role = PinRole::Control;
    rise.unit = "ms";
    rise.per_volt = 1;
    rise.minimum = 0;
    rise.maximum = 5000;
    rise.default_value = 150;
    meaning.pins[1] = rise;
    selv2::PinMeaning cutoff;
    cutoff.role = PinRole::Control;
    meaning.pins[2] = cutoff;
    meaning.pins[3].role = PinRole::Cv;
    meaning.pins[7] = selv2::PinMeaning{PinRole::Audio, "", 0, {}, {}, {}, "Output", "left"};
    meaning.pins[8] = selv2::PinMeaning{PinRole::Audio, "", 0, {}, {}, {}, "Output", "right"};
    meaning.pins[9].role = PinRole::Cv;
    return meaning;
}

TEST(Lv2Bundle, PortsFollowThePinsMeaning) {
    const selv2::ModulePorts ports = selv2::MapPorts(AuthorsModule(), AuthorsMeaning());
    ASSERT_TRUE(ports.refused.empty()) << ports.refused;
    ASSERT_EQ(ports.ports.size(), 10u);
    EXPECT_EQ(ports.signature(), "ai0,si1,si2,vi3,ci4,ci5,ci6,ao7,ao8,vo9");

    const selv2::Port& rise = ports.ports[1];  // in ms, as the metadata says: 150 ms is the sample 15.0
    EXPECT_EQ(rise.unit, "ms");
    EXPECT_EQ(rise.minimum, 0.0f);
    EXPECT_EQ(rise.maximum, 5000.0f);
    EXPECT_EQ(rise.default_value, 150.0f);
    EXPECT_EQ(selv2::PinValueFromPort(rise, 150.0f), 15.0);
    EXPECT_EQ(selv2::PinValueFromPort(rise, 9000.0f), 500.0);  // clamped to the range

    const selv2::Port& cutoff = ports.ports[2];  // no unit given: volts, range and default from the pin table
    EXPECT_EQ(cutoff.unit, "V");
    EXPECT_EQ(cutoff.minimum, -10.0f);
    EXPECT_EQ(cutoff.maximum, 10.0f);
    EXPECT_EQ(cutoff.default_value, 5.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(selv2::PinValueFromPort(cutoff, 2.5f)), 0.25f);

    const selv2::Port& divide = ports.ports[4];  // a list of numbers takes the numbers
    EXPECT_TRUE(divide.enumeration);
    EXPECT_TRUE(divide.integer);
    EXPECT_EQ(divide.minimum, 2.0f);
    EXPECT_EQ(divide.maximum, 16.0f);
    EXPECT_EQ(divide.default_value, 6.0f);  // the default text "4" is the entry index 4
    EXPECT_EQ(selv2::PinValueFromPort(divide, 4.0f), 2.0);
    EXPECT_EQ(selv2::PinValueFromPort(divide, 16.0f), 7.0);
    EXPECT_EQ(selv2::PinValueFromPort(divide, 12.0f), 6.0);  // between entries: the nearest
    ASSERT_EQ(divide.scale_points.size(), 8u);
    EXPECT_EQ(divide.scale_points[7].value, 16.0f);

    const selv2::Port& shape = ports.ports[5];  // names stay indexes; the blank entry gets a name
    EXPECT_EQ(shape.maximum, 2.0f);
    EXPECT_EQ(shape.default_value, 2.0f);
    EXPECT_EQ(shape.scale_points[1].label, "Entry 1");
    EXPECT_EQ(selv2::PinValueFromPort(shape, 1.0f), 1.0);

    EXPECT_EQ(ports.ports[6].name, "List (pin 6)");  // a blank label is named, its symbol kept
    EXPECT_EQ(ports.ports[6].symbol, "pin6");
    EXPECT_EQ(ports.ports[7].group, "Output");

    // For a modular host the settings are CV inputs instead, carrying samples as they are.
    selv2::MapOptions cv;
    cv.cv_ports = true;
    EXPECT_EQ(selv2::MapPorts(AuthorsModule(), AuthorsMeaning(), cv).signature(),
              "ai0,vi1,vi2,vi3,ci4,ci5,ci6,ao7,ao8,vo9");
    // Without metadata, the pin table alone: every audio-rate pin is sound.
    EXPECT_EQ(selv2::MapPorts(AuthorsModule()).signature(), "ai0,ai1,ai2,ai3,ci4,ci5,ci6,ao7,ao8,ao9");
}

TEST(Lv2Bundle, MetadataBecomesTurtleThatTheSchemasAcceptAndTheIndexCarries) {
    selv2::BundleSource source;
    source.plugin = selv2::PluginMeaning{"MIT", "A. Author", "author@example.org", "2.93"};
    source.modules[0] = AuthorsMeaning();
    selv2::BundlePlan plan = selv2::PlanBundle("my divider.sem", {AuthorsModule()}, source);
    ASSERT_EQ(plan.presented.size(), 1u);
    const selv2::BundleModule& module = plan.presented[0];
    EXPECT_EQ(module.uri, "urn:se-sdk2:lv2:my-divider/Clock-Divider-v2");
    selv2::AddPreset(plan, selv2::Preset{"Slow \"one\"", 0, {{"Rise_ms", 300.0f}, {"Divide_By", 8.0f}}});
    const std::string ttl = selv2::ModuleTtl(module, plan.plugin);
    for (const char* part :
         {"lv2:UtilityPlugin", "doap:license <https://spdx.org/licenses/MIT>", "foaf:mbox <mailto:author@example.org>",
          "lv2:minorVersion 93", "lv2:microVersion 0", "units:unit units:ms", "units:symbol \"V\"", "lv2:CVPort",
          "pg:StereoGroup", "lv2:designation pg:left", "rdf:value 16.0"}) {
        EXPECT_NE(ttl.find(part), std::string::npos) << part;
    }

    Scratch scratch;
    std::ofstream(scratch.path / "manifest.ttl") << selv2::ManifestTtl(plan);
    std::ofstream(scratch.path / module.ttl_file) << ttl;
    std::ofstream(scratch.path / plan.presets[0].ttl_file) << selv2::PresetTtl(plan.presets[0]);
    const auto [status, report] =
        Shell("sord_validate /usr/lib/lv2/*.lv2/*.ttl '" + scratch.path.string() + "'/*.ttl", scratch.path);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("Found 0 errors"), std::string::npos) << report;

    // The bridge makes the same ports from the index alone.
    const selv2::BundleIndex index = selv2::ParseIndex(selv2::IndexText(plan));
    ASSERT_EQ(index.entries.size(), 1u);
    const selv2::ModulePorts again = selv2::MapPorts(AuthorsModule(), index.entries[0].meaning, index.options);
    EXPECT_EQ(again.signature(), module.ports.signature());
    EXPECT_EQ(again.ports[1].per_volt, 1.0);
    EXPECT_EQ(again.ports[1].default_value, 150.0f);
}

TEST(Lv2Bundle, HostileTextsNeitherBreakTheTurtleNorAddStatements) {
    // Each text tries to close what it is written into and state something about another plug-in.
    const std::string attack = "x\n<urn:evil> a <urn:injected> .\n#\"> ; <urn:evil> <urn:p> \"\\\" .\r\x01>";
    sehost::ModuleInfo hostile = AuthorsModule();
    hostile.name = attack;
    hostile.id = attack;
    hostile.about = attack;
    hostile.pins[0].label = attack;
    hostile.pins[5].datatype_extra = attack + ",B";
    selv2::BundleSource source;
    source.plugin = selv2::PluginMeaning{attack, attack, attack, "1.0"};
    source.modules[0] = AuthorsMeaning();
    source.modules[0].pins[7].group = source.modules[0].pins[8].group = attack;

    // The same module with harmless texts gives as many statements.
    sehost::ModuleInfo plain = AuthorsModule();
    plain.name = plain.id = plain.about = plain.pins[0].label = "x";
    plain.pins[5].datatype_extra = "x,B";
    selv2::BundleSource plain_source = source;
    plain_source.plugin = selv2::PluginMeaning{"x", "x", "x", "1.0"};
    plain_source.modules[0].pins[7].group = plain_source.modules[0].pins[8].group = "x";

    Scratch scratch;
    std::vector<size_t> statements;
    for (const auto& [module, from] : {std::make_pair(hostile, source), std::make_pair(plain, plain_source)}) {
        selv2::BundlePlan plan = selv2::PlanBundle(attack + ".sem", {module}, from);
        ASSERT_EQ(plan.presented.size(), 1u);
        selv2::AddPreset(plan, selv2::Preset{attack, 0, {{"Rise_ms", 3.0f}}});
        std::ofstream(scratch.path / "manifest.ttl") << selv2::ManifestTtl(plan);
        std::ofstream(scratch.path / "module.ttl") << selv2::ModuleTtl(plan.presented[0], plan.plugin);
        std::ofstream(scratch.path / "preset.ttl") << selv2::PresetTtl(plan.presets[0]);
        size_t count = 0;
        for (const char* file : {"manifest.ttl", "module.ttl", "preset.ttl"}) {
            const auto [status, triples] =
                Shell("sordi -i turtle '" + (scratch.path / file).string() + "'", scratch.path);
            ASSERT_EQ(status, 0) << file << ":\n" << triples << ReadText(scratch.path / file);
            // N-Triples, one statement a line: outside its literal, no line names the attacker's IRIs.
            std::istringstream lines(triples);
            for (std::string line; std::getline(lines, line); ++count) {
                const size_t quote = line.find('"');
                const std::string terms =
                    quote == std::string::npos ? line : line.substr(0, quote) + line.substr(line.rfind('"'));
                for (const char* iri : {"<urn:evil>", "<urn:injected>", "<urn:p>"}) {
                    EXPECT_EQ(terms.find(iri), std::string::npos) << file << ": " << line;
                }
            }
        }
        statements.push_back(count);
    }
    EXPECT_EQ(statements[0], statements[1]);
}

TEST(Lv2Bundle, TurtleEscapesAreThoseOfTheGrammar) {
    EXPECT_EQ(selv2::Literal("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    EXPECT_EQ(selv2::CommentText("one\ntwo\r"), "one\\u000Atwo\\u000D");
    EXPECT_EQ(selv2::Iri("urn:a b>c"), "<urn:a%20b%3Ec>");
    EXPECT_EQ(selv2::Slug(" gh_34222 345 ", "0"), "gh_34222-345");
    EXPECT_EQ(selv2::Slug("\n\t", "7"), "7");
}

}  // namespace
