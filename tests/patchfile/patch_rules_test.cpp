// Rules the patch-file library shares with the tool and the Python module: the names pins go by, which
// must read back through the patch reader's lookup to the same pin, and the limits of a run.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sepatch/limits.h"
#include "sepatch/patch_file.h"
#include "sepatch/pin_key.h"
#include "sepatch/pin_names.h"

namespace {

// Pins get indexes 0, 1, 2 and so on in label order, so a label's position in the list is its pin
// index.
sehost::ModuleInfo ModuleWithLabels(const std::vector<std::string>& labels) {
    sehost::ModuleInfo module;
    module.name = "m";
    for (const std::string& label : labels) {
        sehost::PinInfo pin;
        pin.index = static_cast<int>(module.pins.size());
        pin.label = label;
        module.pins.push_back(pin);
    }
    return module;
}

TEST(PinKey, NamesEachPinSoThatThePatchReaderFindsItAgain) {
    const std::string eighteen_spaces(18, ' ');
    const sehost::ModuleInfo module =
        ModuleWithLabels({"Glide Out", "Value Out", "Value Out", "", eighteen_spaces, " ", "Trail  "});
    // A unique label stays as given, trailing spaces included. The repeated "Value Out" labels are
    // suffixed with their pin indexes 1 and 2, and each blank label becomes "#" plus its index.
    const std::vector<std::string> expected = {"Glide Out", "Value Out#1", "Value Out#2", "#3", "#4", "#5", "Trail  "};
    sepatch::PatchDescription patch;
    patch.name = "rules.json";
    patch.modules.push_back({"m", nullptr, &module});
    for (const sehost::PinInfo& pin : module.pins) {
        const std::string key = sepatch::pin_key(module, pin);
        EXPECT_EQ(key, expected[static_cast<size_t>(pin.index)]) << "pin " << pin.index;
        // Each key, looked up in module 0 of the patch, must lead back to the same pin index.
        EXPECT_EQ(sepatch::find_pin_of(patch, 0, key).pin, pin.index) << "key \"" << key << "\"";
    }
}

TEST(PinKey, BlankLabelsAreSpacesAlone) {
    // Blank means empty or made of spaces alone; a label with any other character, such as " A "
    // or "#", is not blank.
    EXPECT_TRUE(sepatch::is_blank_label(""));
    EXPECT_TRUE(sepatch::is_blank_label(std::string(18, ' ')));
    EXPECT_FALSE(sepatch::is_blank_label(" A "));
    EXPECT_FALSE(sepatch::is_blank_label("#"));
}

TEST(RunLimits, SampleRateEdges) {
    const struct {
        double hz;
        bool allowed;
    } cases[] = {
        {999.999, false},
        {1000.0, true},
        {44100.0, true},
        {768000.0, true},
        {768000.001, false},
        {0.0, false},
        {-44100.0, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    // Rates from 1000 through 768000 Hz are allowed, both ends included; zero, negative rates, NaN
    // and infinity are refused.
    for (const auto& c : cases) EXPECT_EQ(sepatch::sample_rate_allowed(c.hz), c.allowed) << c.hz << " Hz";
}

TEST(RunLimits, BlockSizeEdges) {
    const struct {
        int64_t samples;
        bool allowed;
    } cases[] = {
        {0, false}, {1, true}, {64, true}, {65536, true}, {65537, false}, {-1, false}, {int64_t{1} << 32, false},
    };
    // Block sizes from 1 through 65536 samples are allowed; zero, negative sizes and 2^32 are
    // refused.
    for (const auto& c : cases) EXPECT_EQ(sepatch::block_size_allowed(c.samples), c.allowed) << c.samples;
}

}  // namespace
