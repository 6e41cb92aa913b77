// The seven-segment decoder's GUI side: a code on "INPUT" in, nine segment writes out, "A" to "I".
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kt_7seg/Pins.h"
#include "sevenseg_support.h"

namespace {

using sevenseg_test::GuiRequests;
using sevenseg_test::GuiWrites;
using sevenseg_test::kDecoder;
using sevenseg_test::Library;
using sevenseg_test::PinWrite;

using namespace decoder_pins;
const std::string kSegments = "ABCDEFGHI";  // pins 1 to 9

// The nine writes that show `lit` (a string of segment letters), in pin order.
std::vector<PinWrite> SegmentWrites(const std::string& lit) {
    std::vector<PinWrite> writes;
    for (size_t i = 0; i < kSegments.size(); ++i) {
        writes.push_back(PinWrite{static_cast<int>(i) + 1, lit.find(kSegments[i]) != std::string::npos ? 1.0 : 0.0});
    }
    return writes;
}

class Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        m_patch.checks().set_record_calls(true);  // the writes are read from the host's log
        m_id = m_patch.add(Library(), kDecoder, true);
        m_patch.start();
    }

    // Sets "INPUT" as a panel would and answers the writes the change caused.
    std::vector<PinWrite> show(int32_t code) {
        m_patch.checks().clear_calls();
        m_patch.set_gui_value(m_id, kInput, sehost::PinValue::Int(code));
        return GuiWrites(m_patch, m_id);
    }
    // Reports a change of `pin` without changing any value.
    std::vector<PinWrite> report(int pin) {
        m_patch.checks().clear_calls();
        m_patch.checks().gui_dispatch(m_id, GD_PIN_VALUE_CHANGE, pin);
        return GuiWrites(m_patch, m_id);
    }

    sehost::Patch m_patch;
    int m_id = -1;
};

TEST_F(Decoder, EveryCodeLightsItsSegments) {
    // Codes 14 to 39 are the letters A to Z.
    const std::vector<std::string> lit_by_code = {
        "ABCDEF", "BC",    "ABDEG", "ABCDG",  "BCFG",   "ACDFG", "ACDEFG", "ABC",   "ABCDEFG", "ABCFG",  "ABCDEF",
        "",       "G",     "I",     "ABCEFG", "CDEFG",  "ADEF",  "BCDEG",  "ADEFG", "AEFG",    "ABCDFG", "CEFG",
        "E",      "BCD",   "EFI",   "DEF",    "CEI",    "CEG",   "CDEG",   "ABEFG", "ABCFGH",  "EG",     "ACDFG",
        "DEFG",   "BCDEF", "CDEI",  "CEI",    "BCEFHI", "BCDFG", "ABDEG",  "HI",    "H",
    };
    ASSERT_EQ(lit_by_code.size(), 42u);
    // Start away from the host's initial 0, so that every step is a real change of "INPUT".
    show(8);
    for (int32_t code = 0; code < 42; ++code) {
        EXPECT_EQ(show(code), SegmentWrites(lit_by_code[code])) << "code " << code;
    }
}

TEST_F(Decoder, CodesOutsideTheTableShowNothing) {
    for (const int32_t code : {-1, 42, 1000, INT_MIN, INT_MAX}) {
        show(8);
        EXPECT_EQ(show(code), SegmentWrites("")) << "code " << code;
    }
}

TEST_F(Decoder, RewritesAllNinePinsOnEveryChangeOfInput) {
    show(7);
    EXPECT_EQ(report(kInput), SegmentWrites("ABC"));
    EXPECT_EQ(report(kInput), SegmentWrites("ABC"));
}

TEST_F(Decoder, IgnoresChangesOfTheSegmentPins) {
    show(8);
    for (int pin = 1; pin <= 9; ++pin) {
        m_patch.checks().clear_calls();
        m_patch.checks().gui_dispatch(m_id, GD_PIN_VALUE_CHANGE, pin);
        EXPECT_TRUE(m_patch.checks().calls(m_id).empty()) << "pin " << pin << ": not even a read";
    }
}

TEST_F(Decoder, InitialiseLeavesTheSegmentsAlone) {
    show(8);
    m_patch.checks().clear_calls();
    m_patch.checks().gui_dispatch(m_id, GD_INITIALISE, 1);
    const std::vector<sehost::HostCall> requests = GuiRequests(m_patch, m_id);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].opcode, GH_SET_IDLE);
    EXPECT_EQ(requests[0].index, 1);
    for (int pin = 1; pin <= 9; ++pin) {
        EXPECT_EQ(m_patch.gui_value(m_id, pin).f, pin <= 7 ? 1.0f : 0.0f) << "pin " << pin;  // code 8: A to G
    }
}

}  // namespace
