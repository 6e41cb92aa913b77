// Contract files read and bound to a module described here: what format 3 says of pins, modules and the
// plug-in comes out by pin index in the pin's unit; what contradicts itself, the pin table or a promise
// is refused with its file and place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "secontract/contract_file.h"
#include "sepatch/patch_error.h"

namespace {

// Builds one pin-table entry for the module below. audio_index is set to the pin's own index on
// every pin, including the list and number pins. The default and datatype_extra fields are set
// only when given; a null pointer leaves whatever PinInfo starts with.
sehost::PinInfo Pin(int index, const std::string& label, int32_t direction, int32_t datatype,
                    const char* default_value = nullptr, const char* extra = nullptr) {
    sehost::PinInfo pin;
    pin.index = index;
    pin.label = label;
    pin.direction = direction;
    pin.datatype = datatype;
    if (default_value != nullptr) pin.default_value = default_value;
    if (extra != nullptr) pin.datatype_extra = extra;
    pin.audio_index = index;
    return pin;
}

// A glide-like module: audio in and out, two settings on audio inputs with range texts in volts, a list,
// number pins, and a label used twice.
std::vector<sehost::ModuleInfo> Modules() {
    sehost::ModuleInfo module;
    module.id = "Glide_RZ2008  ";  // ids come with trailing spaces; contracts name them without
    // Pins 2 and 3 carry range texts, which the refusals below quote as 0 ms to 5000 ms and 0 V to
    // 10 V. Pins 7 and 8 share the label "Value Out", so a contract reaches the second one as
    // "Value Out#8", and the bare label names neither.
    module.pins = {Pin(0, "Input", DR_IN, DT_FSAMPLE),
                   Pin(1, "Glide Out", DR_OUT, DT_FSAMPLE),
                   Pin(2, "Rise (ms)", DR_IN, DT_FSAMPLE, "1", "5000,0,5000,0"),
                   Pin(3, "Reset Level", DR_IN, DT_FSAMPLE, "0", "10,0,10,0"),
                   Pin(4, "Mode", DR_IN, DT_ENUM, "0", "Smooth,Step"),
                   Pin(5, "Count", DR_IN, DT_INT, "4"),
                   Pin(6, "Gain", DR_IN, DT_FLOAT, "0.5"),
                   Pin(7, "Value Out", DR_OUT, DT_FLOAT),
                   Pin(8, "Value Out", DR_OUT, DT_FLOAT)};
    // Returns a new vector on each call, so the tests can index Modules()[0].pins directly and
    // each Bind binds against a fresh table.
    return {module};
}

// Gives each test its own folder under the temp directory, named by process id and test name, so
// runs and tests do not share files. TearDown removes the folder whatever the test wrote.
class ContractFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            std::filesystem::temp_directory_path() / ("contract_test_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Overwrites any earlier file of the same name and returns its full path. That path is what a
    // refusal later reports as its file.
    std::string Write(const std::string& text, const std::string& name = "c.contract.json") {
        const std::string path = (m_dir / name).string();
        std::ofstream(path) << text;
        return path;
    }

    // Reads the text from disk, then binds it to the glide module. Either step may throw, and the
    // tests below catch both.
    secontract::BoundContract Bind(const std::string& text) {
        return secontract::BindContract(secontract::read_contract_file(Write(text)), Modules());
    }

    // "place: what" of the refusal, or "" when the file is read and bound.
    std::string Refusal(const std::string& text) {
        // Two exception types become the same "place: text" form. PatchError splits its place and
        // reason, and ContractMismatch gives its text through what(). Any other exception leaves
        // this helper and fails the test.
        try {
            Bind(text);
            return "";
        } catch (const sepatch::PatchError& e) {
            return e.place() + ": " + e.reason();
        } catch (const secontract::ContractMismatch& e) {
            return e.place() + ": " + e.what();
        }
    }

    std::filesystem::path m_dir;
};

// A format 3 file giving the glide's "pins" (and more of its module, when given).
std::string Format3(const std::string& pins, const std::string& more = "") {
    // Inserts the extra module keys before "pins", with a comma only when there are any. For
    // example, Format3("", "\"category\": \"fx\"") gives {"format": 3, "modules": {"Glide_RZ2008":
    // {"category": "fx", "pins": {}}}}.
    return R"j({"format": 3, "modules": {"Glide_RZ2008": {)j" + more + (more.empty() ? "" : ", ") + R"j("pins": {)j" +
           pins + "}}}}";
}

// Checks one format 3 file that sets plug-in metadata, a module category, an input promise and
// pins of several kinds. The checks confirm that each value lands on the pin index it names.
TEST_F(ContractFileTest, Format3MetadataReachesThePinsByIndexInTheirUnits) {
    const secontract::BoundContract contract = Bind(R"j({
        "format": 3,
        "license": "https://spdx.org/licenses/MIT",
        "maintainer": {"name": "A. Author", "email": "a@example.org"},
        "version": "2.93",
        "modules": {"Glide_RZ2008": {
            "category": "utility",
            "inputs": {"Reset Level": {"policy": "sane", "range": [0, 10]}},
            "pins": {
                // comments are allowed, as in every contract file
                "Rise (ms)": {"role": "control", "unit": "ms", "per_volt": 1, "range": [0, 5000], "default": 1,
                              "step": 1},
                "Reset Level": {"role": "control", "unit": "V", "range": [0, 10]},
                "Input": {"role": "cv", "group": "In", "channel": "left"},
                "Count": {"range": [1, 16], "step": 1},
                "Value Out#8": {"unit": "Hz"}
            }}}})j");
    EXPECT_EQ(contract.plugin_metadata().license, "https://spdx.org/licenses/MIT");
    EXPECT_EQ(contract.plugin_metadata().maintainer_name, "A. Author");
    EXPECT_EQ(contract.plugin_metadata().maintainer_email, "a@example.org");
    EXPECT_EQ(contract.plugin_metadata().version, "2.93");

    // Asked by the id as the plug-in gives it, trailing spaces and all.
    const secontract::ModuleMetadata& module = contract.module_metadata("Glide_RZ2008  ");
    EXPECT_EQ(module.category, "utility");
    // The contract names five pins, and they come back keyed by index: 0, 2, 3, 5 and 8. The map
    // is not ordered as in the file.
    ASSERT_EQ(module.pins.size(), 5u);
    const secontract::PinMetadata& rise = module.pins.at(2);
    EXPECT_EQ(rise.role, secontract::PinRole::Control);
    EXPECT_EQ(rise.unit, "ms");
    // The scale text is built from per_volt 1 and the unit "ms".
    EXPECT_EQ(rise.scale_text(), "1 V = 1 ms");
    EXPECT_EQ(*rise.minimum, 0);
    EXPECT_EQ(*rise.maximum, 5000);
    // The default comes from the contract's "default": 1, which matches the pin table's "1".
    EXPECT_EQ(*rise.default_value, 1);
    EXPECT_EQ(*rise.step, 1);
    // 5000 ms at 1 ms per volt is 5000 V: a sample value of 500.
    const auto rise_range = secontract::RangeInPinValues(Modules()[0].pins[2], rise);
    ASSERT_TRUE(rise_range);
    EXPECT_DOUBLE_EQ(rise_range->second, 500.0);

    // Volts need no per_volt; the pin table's default is filled in where the contract gives none.
    const secontract::PinMetadata& reset = module.pins.at(3);
    EXPECT_EQ(reset.scale_text(), "");
    EXPECT_EQ(*reset.default_value, 0);
    // Volts and sample values differ by a factor of ten here. ToPinValue turns 10 V into 1.0, and
    // FromPinValue turns 0.25 back into 2.5 V.
    EXPECT_DOUBLE_EQ(*secontract::ToPinValue(Modules()[0].pins[3], reset, 10.0), 1.0);
    EXPECT_DOUBLE_EQ(*secontract::FromPinValue(Modules()[0].pins[3], reset, 0.25), 2.5);

    EXPECT_EQ(module.pins.at(0).group, "In");
    EXPECT_EQ(module.pins.at(0).channel, "left");
    EXPECT_EQ(*module.pins.at(5).default_value, 4);  // the number pin's own default
    EXPECT_EQ(module.pins.at(8).unit, "Hz");         // "Value Out#8": the second of two pins so labelled
    // Pin 7, the first "Value Out", has no entry, so pin() gives a null pointer rather than
    // throwing.
    EXPECT_EQ(module.pin(7), nullptr);

    // The promise's range stays in the host's units for the validator.
    ASSERT_NE(contract.module("Glide_RZ2008"), nullptr);
    // The input promise on "Reset Level" gave the range [0, 10] V, and the bound contract holds
    // its upper end as 1.0.
    EXPECT_DOUBLE_EQ(contract.module("Glide_RZ2008")->finite_when[0].hi, 1.0);
    // An id the contract does not name gives empty metadata instead of an error.
    EXPECT_EQ(contract.module_metadata("Other").category, "");
}

// Formats 1 and 2 still bind their input promises, one rule each here. They yield no pin metadata
// and an empty plug-in version.
TEST_F(ContractFileTest, OlderFormatsReadAsBeforeWithoutMetadata) {
    for (const char* text : {R"j({"format": 1, "modules": {"Glide_RZ2008": {"inputs": {"Input": "finite"}}}})j",
                             R"j({"format": 2, "modules": {"Glide_RZ2008": {"inputs": {"Input": "finite"}}}})j"}) {
        const secontract::BoundContract contract = Bind(text);
        EXPECT_TRUE(contract.module_metadata("Glide_RZ2008").pins.empty());
        EXPECT_EQ(contract.plugin_metadata().version, "");
        ASSERT_NE(contract.module("Glide_RZ2008"), nullptr);
        EXPECT_EQ(contract.module("Glide_RZ2008")->finite_when.size(), 1u);
    }
}

TEST_F(ContractFileTest, RefusedAtTheirPlace) {
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;  // the start of "place: what"
    };
    // The cases fall into three groups by what reveals the error: the file alone, the file checked
    // against the pin table, and a promise checked against the pins' ranges. Each case is refused
    // at the most specific place, such as the pin's key or its "range".
    const std::vector<Case> cases = {
        // What the file alone shows.
        {"metadata in format 2", R"j({"format": 2, "modules": {"Glide_RZ2008": {"pins": {}}}})j",
         R"j(modules.Glide_RZ2008.pins: pins' metadata is read from format 3 on; write "format": 3)j"},
        {"a category in format 1", R"j({"format": 1, "modules": {"Glide_RZ2008": {"category": "utility"}}})j",
         "modules.Glide_RZ2008.category: a module's category is read from format 3 on"},
        {"a version in format 2", R"j({"format": 2, "version": "1.0", "modules": {}})j",
         R"j(version: "version" is read from format 3 on)j"},
        {"an unknown key", Format3(R"j("Input": {"rol": "cv"})j"),
         R"j(modules.Glide_RZ2008.pins.Input.rol: unknown key "rol")j"},
        {"an unknown role", Format3(R"j("Input": {"role": "signal"})j"),
         R"j(modules.Glide_RZ2008.pins.Input.role: unknown role "signal")j"},
        {"a unit not in the list", Format3(R"j("Rise (ms)": {"unit": "msec"})j"),
         R"j(modules.Glide_RZ2008.pins["Rise (ms)"].unit: unknown unit "msec" (expected one of "ms", "s")j"},
        {"an unknown category", Format3("", R"j("category": "fx")j"),
         R"j(modules.Glide_RZ2008.category: unknown category "fx")j"},
        {"min above max", Format3(R"j("Rise (ms)": {"unit": "ms", "per_volt": 1, "range": [10, 0]})j"),
         R"j(modules.Glide_RZ2008.pins["Rise (ms)"].range: the low end 10 lies above the high end 0)j"},
        {"a default outside the range", Format3(R"j("Count": {"range": [0, 8], "default": 9})j"),
         "modules.Glide_RZ2008.pins.Count.default: the default 9 lies outside the range 0 to 8"},
        {"a step of 0", Format3(R"j("Gain": {"step": 0})j"),
         "modules.Glide_RZ2008.pins.Gain.step: expected a step above 0"},
        {"per_volt of 0", Format3(R"j("Input": {"per_volt": 0})j"),
         "modules.Glide_RZ2008.pins.Input.per_volt: expected how many units one volt is, above 0"},
        {"a channel without a group", Format3(R"j("Input": {"channel": "left"})j"),
         "modules.Glide_RZ2008.pins.Input.channel: a channel is one of a group's"},
        {"an unknown channel", Format3(R"j("Input": {"group": "In", "channel": "middle"})j"),
         R"j(modules.Glide_RZ2008.pins.Input.channel: unknown channel "middle")j"},
        {"a version of words", R"j({"format": 3, "version": "two", "modules": {}})j",
         R"j(version: expected a version "major.minor" or "major.minor.micro" in digits, not "two")j"},
        {"a version of one part", R"j({"format": 3, "version": "2", "modules": {}})j", "version: expected a version"},
        {"a maintainer without a name", R"j({"format": 3, "maintainer": {"email": "a@b"}, "modules": {}})j",
         R"j(maintainer: missing "name")j"},
        // What the pin table shows.
        {"a pin the module lacks", Format3(R"j("Rise": {"unit": "ms"})j"),
         R"j(modules.Glide_RZ2008.pins.Rise: module "Glide_RZ2008" has no pin "Rise" (its pins: "Input")j"},
        {"a repeated label without its index", Format3(R"j("Value Out": {"unit": "Hz"})j"),
         R"j(modules.Glide_RZ2008.pins["Value Out"]: module "Glide_RZ2008" has no pin "Value Out")j"},
        {"a control on an output", Format3(R"j("Glide Out": {"role": "control"})j"),
         R"j(modules.Glide_RZ2008.pins["Glide Out"].role: "Glide Out" is an output; a control is an input)j"},
        {"a role on a list", Format3(R"j("Mode": {"role": "cv"})j"),
         R"j(modules.Glide_RZ2008.pins.Mode.role: a role is for audio pins; "Mode" is a DT_ENUM pin)j"},
        {"a range on a list", Format3(R"j("Mode": {"range": [0, 1]})j"),
         "modules.Glide_RZ2008.pins.Mode.range: a range, default or step is for audio and number pins"},
        {"an audio range without a scale", Format3(R"j("Rise (ms)": {"unit": "ms", "range": [0, 5000]})j"),
         R"j(modules.Glide_RZ2008.pins["Rise (ms)"].range: an audio pin's values are in its unit: give "per_volt")j"},
        {"volts at another scale", Format3(R"j("Reset Level": {"unit": "V", "per_volt": 2})j"),
         R"j(modules.Glide_RZ2008.pins["Reset Level"].per_volt: the unit is volts, so one volt is 1 V, not 2)j"},
        {"a range beyond the range text",
         Format3(R"j("Rise (ms)": {"unit": "ms", "per_volt": 1, "range": [0, 6000]})j"),
         R"j(modules.Glide_RZ2008.pins["Rise (ms)"].range: the range 0 ms to 6000 ms reaches beyond the pin's own, )j"
         R"j(0 ms to 5000 ms ("5000,0,5000,0"))j"},
        {"a default other than the pin's",
         Format3(R"j("Rise (ms)": {"unit": "ms", "per_volt": 1, "range": [0, 5000], "default": 10})j"),
         R"j(modules.Glide_RZ2008.pins["Rise (ms)"].default: the default 10 ms differs from the pin's own, 1 ms ("1"))j"},
        {"the pin's default outside the range", Format3(R"j("Gain": {"range": [1, 2]})j"),
         R"j(modules.Glide_RZ2008.pins.Gain.range: the pin's own default 0.5 ("0.5") lies outside the range 1 to 2)j"},
        {"a fraction on a DT_INT pin", Format3(R"j("Count": {"range": [0, 8], "step": 0.5})j"),
         R"j(modules.Glide_RZ2008.pins.Count.step: "Count" is a DT_INT pin: 0.5 is no whole number)j"},
        // What the module's promises show.
        {"a promised range beyond the pin's",
         Format3(R"j("Reset Level": {"unit": "V", "range": [0, 5]})j",
                 R"j("inputs": {"Reset Level": {"policy": "sane", "range": [0, 10]}})j"),
         R"j(modules.Glide_RZ2008.inputs["Reset Level"].range: the promise's range 0 to 10 reaches beyond the )j"
         R"j(pin's range, 0 V to 5 V (modules.Glide_RZ2008.pins["Reset Level"]))j"},
        {"a held value outside the pin's range",
         Format3(R"j("Count": {"range": [1, 8]})j",
                 R"j("denormal_free": {"outputs": ["Glide Out"], "when": {"Count": 20}})j"),
         "modules.Glide_RZ2008.denormal_free.when.Count: holds the pin at 20, outside its range, 1 to 8"},
    };
    // Each case binds in a fresh call, so one case's file never affects the next.
    for (const Case& c : cases) {
        const std::string refusal = Refusal(c.text);
        // Only the start of the refusal is compared, so a message may go on past the expected
        // text. For example, "a version of one part" checks just "version: expected a version". A
        // text that binds gives "", which matches no case here.
        EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << c.name << ": " << c.text;
    }
}

// The contract sits next to the plug-in and takes the plug-in's stem: glide.sem looks for
// glide.contract.json in the same folder.
TEST_F(ContractFileTest, TheFileBesideThePlugInIsBoundOrRefusedWithItsPath) {
    const std::string plugin = (m_dir / "glide.sem").string();
    // With no file beside the plug-in, the result is an empty optional, not an error.
    EXPECT_FALSE(secontract::load_contract_beside(plugin, Modules()));

    Write(Format3(R"j("Rise (ms)": {"unit": "ms", "per_volt": 1})j", R"j("category": "utility")j"),
          "glide.contract.json");
    const std::optional<secontract::BoundContract> contract = secontract::load_contract_beside(plugin, Modules());
    ASSERT_TRUE(contract);
    EXPECT_EQ(contract->module_metadata("Glide_RZ2008").category, "utility");

    // The same file name is overwritten with a contract that puts a control on an output. The
    // refusal must then name this file's path and the pin's place.
    Write(Format3(R"j("Glide Out": {"role": "control"})j"), "glide.contract.json");
    try {
        secontract::load_contract_beside(plugin, Modules());
        // Reached only when loading does not throw. A ContractMismatch would escape the catch
        // below and fail the test as an unexpected exception.
        FAIL() << "a control on an output was taken";
    } catch (const sepatch::PatchError& e) {
        EXPECT_EQ(e.file(), (m_dir / "glide.contract.json").string());
        EXPECT_EQ(e.place(), R"j(modules.Glide_RZ2008.pins["Glide Out"].role)j");
    }
}

}  // namespace
