// A whole display: one integer unitizer whose digit pins "A" to "G" feed the "INPUT" of seven decoders,
// wired GUI pin to GUI pin in the reference host. The decoders' segment pins must spell the value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sevenseg_support.h"

namespace {

using sevenseg_test::kDecoder;
using sevenseg_test::kUnitizer;
using sevenseg_test::Library;

const std::string kSegments = "ABCDEFGHI";

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        m_unitizer = m_patch.add(Library(), kUnitizer, true);
        const sehost::ModuleInfo& unitizer = m_patch.info(m_unitizer);
        for (int position = 0; position < 7; ++position) {
            const int decoder = m_patch.add(Library(), kDecoder, true);
            m_decoders.push_back(decoder);
            const std::string digit(1, static_cast<char>('A' + position));
            m_patch.connect(m_unitizer, m_patch.pin(m_unitizer, digit), decoder, m_patch.pin(decoder, "INPUT"));
        }
        ASSERT_EQ(unitizer.pin("A").index, 1);
        m_patch.start();
    }

    void set(const std::string& label, const sehost::PinValue& value) {
        m_patch.set_gui_value(m_unitizer, m_patch.pin(m_unitizer, label), value);
    }

    // The lit segments of each decoder, left to right, as strings of segment letters.
    std::vector<std::string> lit() const {
        std::vector<std::string> display;
        for (const int decoder : m_decoders) {
            std::string segments;
            for (size_t i = 0; i < kSegments.size(); ++i) {
                const float value = m_patch.gui_value(decoder, m_patch.pin(decoder, std::string(1, kSegments[i]))).f;
                EXPECT_TRUE(value == 0.0f || value == 1.0f) << value;
                if (value == 1.0f) {
                    segments += kSegments[i];
                }
            }
            display.push_back(segments);
        }
        return display;
    }

    sehost::Patch m_patch;
    int m_unitizer = -1;
    std::vector<int> m_decoders;
};

TEST_F(Display, SpellsTheValueOnTheDecoders) {
    set("Decimal Places", sehost::PinValue::Int(2));
    set("max", sehost::PinValue::Float(10.0f));
    set("min", sehost::PinValue::Float(-10.0f));
    set("Step Size", sehost::PinValue::Float(0.5f));
    // -3.25: blank, blank, minus, 3, point, 2, 5.
    set("Animation Position", sehost::PinValue::Float(0.3375f));
    EXPECT_EQ(lit(), (std::vector<std::string>{"", "", "G", "ABCDG", "I", "ABDEG", "ACDFG"}));

    // The increment button steps by 0.5 to -2.75: blank, blank, minus, 2, point, 7, 5.
    set("increment", sehost::PinValue::Float(1.0f));
    EXPECT_EQ(lit(), (std::vector<std::string>{"", "", "G", "ABDEG", "I", "ABC", "ACDFG"}));
}

TEST_F(Display, ShowsAZeroBeforeThePoint) {
    set("Decimal Places", sehost::PinValue::Int(3));
    set("Value Out", sehost::PinValue::Float(0.125f));  // the float input, the first pin of that label
    EXPECT_EQ(lit(), (std::vector<std::string>{"", "", "ABCDEF", "I", "BC", "ABDEG", "ACDFG"}));
}

}  // namespace
