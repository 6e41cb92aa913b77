// The integer unitizer's GUI side: position, buttons and the two float "Value Out" pins in, the value
// written back and seven digit codes out. "min" 0, "max" 10, "Step Size" 0.5 unless a test says
// otherwise.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "kt_7seg/Pins.h"
#include "sevenseg_support.h"

namespace {

using sevenseg_test::GuiRequests;
using sevenseg_test::GuiWrites;
using sevenseg_test::kUnitizer;
using sevenseg_test::Library;
using sevenseg_test::PinWrite;

using namespace unitizer_pins;

constexpr int B = 11;  // blank position
constexpr int M = 12;  // minus sign
constexpr int P = 13;  // decimal point
constexpr int Z = 10;  // zero before the point

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The seven digit writes, "A" (pin 1) first.
std::vector<PinWrite> Digits(const std::vector<int>& codes) {
    std::vector<PinWrite> writes;
    for (size_t i = 0; i < codes.size(); ++i) {
        writes.push_back(PinWrite{static_cast<int>(i) + 1, static_cast<double>(codes[i])});
    }
    return writes;
}
std::vector<PinWrite> Blank() { return Digits({B, B, B, B, B, B, B}); }

std::vector<PinWrite> Then(std::vector<PinWrite> first, const std::vector<PinWrite>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The three writes of a value taken over: position, then both float "Value Out" pins.
std::vector<PinWrite> TakenOver(float value, float min = 0.0f, float max = 10.0f) {
    return {{kPosition, (value - min) / (max - min)}, {kValueIn, value}, {kValueOut, value}};
}

class Unitizer : public ::testing::Test {
protected:
    void SetUp() override {
        m_patch.checks().set_record_calls(true);  // the writes are read from the host's log
        m_id = m_patch.add(Library(), kUnitizer, true);
        m_patch.start();
        set(kMin, 0.0f);
        set(kMax, 10.0f);
        set(kStepSize, 0.5f);
        places(0);
    }

    // Sets a pin as a panel would; answers the writes that the change caused.
    std::vector<PinWrite> set(int pin, float value) {
        m_patch.checks().clear_calls();
        m_patch.set_gui_value(m_id, pin, sehost::PinValue::Float(value));
        return GuiWrites(m_patch, m_id);
    }
    std::vector<PinWrite> places(int32_t decimal_places) {
        m_patch.checks().clear_calls();
        m_patch.set_gui_value(m_id, kDecimalPlaces, sehost::PinValue::Int(decimal_places));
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

TEST_F(Unitizer, TakesOverThePosition) {
    EXPECT_EQ(set(kPosition, 0.5f), Then(TakenOver(5.0f), Digits({B, B, B, B, B, B, 5})));
    EXPECT_EQ(m_patch.gui_value(m_id, kValueOut).f, 5.0f);
}

// One value shown with a number of decimal places.
struct DigitCase {
    float value;
    int32_t decimal_places;
    std::vector<int> codes;
};

void PrintTo(const DigitCase& c, std::ostream* os) {
    *os << std::setprecision(9) << c.value << " with " << c.decimal_places << " places";
}

class UnitizerDigits : public Unitizer, public ::testing::WithParamInterface<DigitCase> {};

TEST_P(UnitizerDigits, ShowsTheValueTakenOverFromValueOut) {
    const DigitCase& c = GetParam();
    places(c.decimal_places);
    set(kValueIn, -777.0f);  // a different value first, so that the next one is taken over
    const std::vector<PinWrite> expected = Then({{kValueOut, c.value}, {kPosition, c.value / 10.0f}}, Digits(c.codes));
    EXPECT_EQ(set(kValueIn, c.value), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitizerDigits,
    ::testing::Values(DigitCase{5.0f, 0, {B, B, B, B, B, B, 5}}, DigitCase{5.0f, 2, {B, B, B, 5, P, 0, 0}},
                      DigitCase{0.5f, 2, {B, B, B, Z, P, 5, 0}}, DigitCase{0.5f, 0, {B, B, B, B, B, B, Z}},
                      DigitCase{0.0f, 0, {B, B, B, B, B, B, Z}}, DigitCase{-0.5f, 0, {B, B, B, B, B, M, Z}},
                      DigitCase{-0.5f, 2, {B, B, M, Z, P, 5, 0}}, DigitCase{-5.0f, 1, {B, B, B, M, 5, P, 0}},
                      DigitCase{-123.4f, 1, {B, M, 1, 2, 3, P, 4}}, DigitCase{123.456f, 3, {1, 2, 3, P, 4, 5, 6}},
                      DigitCase{3.14159f, 5, {3, P, 1, 4, 1, 5, 9}},
                      // Truncated, never rounded; 0.7 as a float lies just below 0.7.
                      DigitCase{1.23f, 0, {B, B, B, B, B, B, 1}}, DigitCase{4.5f, 0, {B, B, B, B, B, B, 4}},
                      DigitCase{0.7f, 1, {B, B, B, B, Z, P, 6}},
                      // The leading digit falls off the left; the 32-bit 0.1 lifts the last one.
                      DigitCase{12345678.0f, 0, {2, 3, 4, 5, 6, 7, 9}}, DigitCase{5.0f, 6, {P, 0, 0, 0, 0, 0, 0}},
                      DigitCase{123.0f, -2, {B, B, B, B, B, 1, 2}},
                      // Decimal places far outside the display push everything off it, without overflow.
                      DigitCase{5.0f, INT_MAX, {B, B, B, B, B, B, B}}, DigitCase{5.0f, INT_MIN, {B, B, B, B, B, B, B}},
                      // The largest float: the digit count ends, and only the zero before the point stays.
                      DigitCase{std::numeric_limits<float>::max(), 0, {B, B, B, B, B, B, Z}},
                      // Not a number shows blank, an infinite value a row of minus signs.
                      DigitCase{kNaN, 2, {B, B, B, B, B, B, B}}, DigitCase{kInf, 0, {M, M, M, M, M, M, M}},
                      DigitCase{-kInf, 3, {M, M, M, M, M, M, M}}));

// A button press or release, reported for `changed` with the position already taken over.
struct ButtonCase {
    const char* name;
    float position;
    float decrement;
    float increment;
    int changed;
    float value;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class UnitizerButtons : public Unitizer, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(UnitizerButtons, StepAndClampTheValue) {
    const ButtonCase& c = GetParam();
    set(kDecrement, c.decrement);
    set(kIncrement, c.increment);
    set(kPosition, c.position);
    const std::vector<PinWrite> writes = report(c.changed);
    ASSERT_EQ(writes.size(), 3u + 7u);
    EXPECT_EQ(std::vector<PinWrite>(writes.begin(), writes.begin() + 3), TakenOver(c.value));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitizerButtons,
                         ::testing::Values(ButtonCase{"Decrement", 0.5f, 1.0f, 0.0f, kDecrement, 4.5f},
                                           ButtonCase{"Increment", 0.5f, 0.0f, 1.0f, kIncrement, 5.5f},
                                           ButtonCase{"DecrementClampsToMin", 0.02f, 1.0f, 0.0f, kDecrement, 0.0f},
                                           ButtonCase{"IncrementClampsToMax", 0.98f, 0.0f, 1.0f, kIncrement, 10.0f},
                                           ButtonCase{"BothPressedCancel", 0.5f, 1.0f, 1.0f, kIncrement, 5.0f},
                                           // Decrement first: clamped at 0, then stepped up.
                                           ButtonCase{"DecrementBeforeIncrement", 0.01f, 1.0f, 1.0f, kDecrement, 0.5f},
                                           ButtonCase{"BothReadWhicheverChanged", 0.5f, 0.0f, 1.0f, kDecrement, 5.5f},
                                           ButtonCase{"ReleaseWritesTheValueBack", 0.5f, 0.0f, 0.0f, kDecrement, 5.0f},
                                           ButtonCase{"OnlyExactlyOneIsPressed", 0.5f, 0.999f, 1.001f, kIncrement,
                                                      5.0f}),
                         [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

TEST_F(Unitizer, PressAndReleaseOfAButton) {
    places(1);
    set(kPosition, 0.5f);
    const std::vector<PinWrite> shown = Then(TakenOver(4.5f), Digits({B, B, B, B, 4, P, 5}));
    EXPECT_EQ(set(kDecrement, 1.0f), shown);
    EXPECT_EQ(set(kDecrement, 0.0f), shown) << "the release takes over the stepped position again";
}

TEST_F(Unitizer, ValueOutFloatOutputBlanksThenTakesOver) {
    const std::vector<PinWrite> expected =
        Then(Then(Then({{kValueIn, 42.0f}}, Blank()), {{kPosition, 4.2f}}), Digits({B, B, B, B, B, 4, 2}));
    EXPECT_EQ(set(kValueOut, 42.0f), expected);
}

TEST_F(Unitizer, ValueOutFloatInputTakesOver) {
    EXPECT_EQ(set(kValueIn, 42.0f), Then({{kValueOut, 42.0f}, {kPosition, 4.2f}}, Digits({B, B, B, B, B, 4, 2})));
}

TEST_F(Unitizer, ValueOutEqualToTheLastValueOnlyRedisplays) {
    set(kValueIn, 42.0f);
    const std::vector<PinWrite> digits = Digits({B, B, B, B, B, 4, 2});
    EXPECT_EQ(report(kValueIn), digits);
    EXPECT_EQ(report(kValueOut), digits);
    set(kPosition, 0.25f);
    EXPECT_EQ(report(kValueOut), Digits({B, B, B, B, B, B, 2})) << "2.5 taken over from the position";
}

TEST_F(Unitizer, OtherPinsOnlyRedisplayTheLastValue) {
    set(kValueIn, 42.0f);
    for (const int pin : {kDigitA, kDigitD, kDigitG, kMin, kMax, kDecimalPlaces, kValueOutInt, kStepSize, kPinCount}) {
        EXPECT_EQ(report(pin), Digits({B, B, B, B, B, 4, 2})) << "pin " << pin;
    }
    EXPECT_EQ(places(2), Digits({B, B, 4, 2, P, 0, 0}));
    EXPECT_EQ(set(kMax, 20.0f), Digits({B, B, 4, 2, P, 0, 0})) << "a new range recomputes nothing";
    EXPECT_EQ(set(kStepSize, 2.0f), Digits({B, B, 4, 2, P, 0, 0}));
}

TEST_F(Unitizer, FirstValueOutIsTakenOverEvenWhenZero) {
    // Before any value the display stays blank; the first "Value Out" is always new.
    EXPECT_EQ(report(kDecimalPlaces), Blank());
    ASSERT_EQ(m_patch.gui_value(m_id, kValueIn).f, 0.0f);
    EXPECT_EQ(report(kValueIn), Then({{kValueOut, 0.0f}, {kPosition, 0.0f}}, Digits({B, B, B, B, B, B, Z})));
}

TEST_F(Unitizer, NotANumberIsNeverTheLastValue) {
    const std::vector<PinWrite> expected = Then({{kValueOut, kNaN}, {kPosition, kNaN}}, Blank());
    EXPECT_EQ(set(kValueIn, kNaN), expected);
    EXPECT_EQ(report(kValueIn), expected);
}

TEST_F(Unitizer, ZeroRangeWritesTheIeeeQuotientToThePosition) {
    set(kMin, 3.0f);
    set(kMax, 3.0f);
    EXPECT_EQ(set(kPosition, 0.5f), Then(TakenOver(3.0f, 3.0f, 3.0f), Digits({B, B, B, B, B, B, 3})));

    const std::vector<PinWrite> above = set(kValueOut, 5.0f);
    ASSERT_EQ(above.size(), 1u + 7u + 1u + 7u);
    EXPECT_EQ(above[8].pin, kPosition);
    EXPECT_EQ(above[8].value, std::numeric_limits<double>::infinity());
    const std::vector<PinWrite> below = set(kValueOut, 1.0f);
    ASSERT_EQ(below.size(), 1u + 7u + 1u + 7u);
    EXPECT_EQ(below[8].value, -std::numeric_limits<double>::infinity());
}

struct InitialiseCase {
    const char* name;
    float min;
    float max;
    bool repairs;  // "max" becomes 10
};

class UnitizerInitialise : public Unitizer, public ::testing::WithParamInterface<InitialiseCase> {};

TEST_P(UnitizerInitialise, BlanksTheDisplay) {
    const InitialiseCase& c = GetParam();
    set(kValueIn, 42.0f);
    set(kMin, c.min);
    set(kMax, c.max);
    m_patch.checks().clear_calls();
    m_patch.checks().gui_dispatch(m_id, GD_INITIALISE, 1);

    const std::vector<sehost::HostCall> requests = GuiRequests(m_patch, m_id);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].opcode, GH_SET_IDLE);
    EXPECT_EQ(requests[0].index, 1);
    const std::vector<PinWrite> repair = c.repairs ? std::vector<PinWrite>{{kMax, 10.0f}} : std::vector<PinWrite>{};
    EXPECT_EQ(GuiWrites(m_patch, m_id), Then(repair, Blank())) << "no value shown";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitizerInitialise,
                         ::testing::Values(InitialiseCase{"BothZeroRepaired", 0.0f, 0.0f, true},
                                           InitialiseCase{"EqualButNotZero", 3.0f, 3.0f, false},
                                           InitialiseCase{"MinZeroOnly", 0.0f, 10.0f, false},
                                           InitialiseCase{"MaxZeroOnly", -4.0f, 0.0f, false}),
                         [](const ::testing::TestParamInfo<InitialiseCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
