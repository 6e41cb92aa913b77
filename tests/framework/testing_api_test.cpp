// <sehost/testing.h>, the in-process test API authors get with the package: the test low-pass and the
// MIDI hold driven through it, as an author's tests would, and the refusals that name what is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <sehost/testing.h>

namespace {

using sehost::StatusReport;
using sehost::testing::Instance;

const std::string kLowPass = std::string(SE_PLUGIN_DIR) + "/se_test_lowpass.sem";

TEST(TestingApi, ALowPassSettlesOnItsInputReportsItAndSleeps) {
    Instance lowpass(kLowPass, "se_test_lowpass", 48000, 64);
    lowpass.set("Left In", 5.0);  // volts: sample value 0.5 from sample 0
    lowpass.set("Cutoff", 8.0);
    lowpass.run(48000);
    const std::vector<float> left = lowpass.take_output("Left Out");
    const std::vector<float> right = lowpass.take_output("Right Out");
    ASSERT_EQ(left.size(), 48000u);
    EXPECT_GT(left[0], 0.0f);
    EXPECT_LT(left[0], 0.5f);
    EXPECT_EQ(left.back(), 0.5f);
    EXPECT_EQ(right.back(), 0.0f);
    // Both outputs open streaming at sample 0; each reports one-off where it arrived.
    const std::vector<StatusReport> reports = lowpass.status_reports("Left Out");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].clock, 0u);
    EXPECT_EQ(reports[0].state, ST_STREAMING);
    EXPECT_EQ(reports[1].state, ST_ONE_OFF);
    EXPECT_EQ(left[reports[1].clock], 0.5f);
    EXPECT_NE(left[reports[1].clock - 1], 0.5f);
    EXPECT_TRUE(lowpass.sleeping());
    EXPECT_GT(lowpass.activity().blocks_asleep, 600u);
    EXPECT_LT(lowpass.activity().processing_calls, 150u);
    // Right Out opens streaming and settles at once, both at sample 0.
    EXPECT_EQ(lowpass.activity().status_reports, 4u);
    EXPECT_TRUE(lowpass.faults().empty());

    // Fed samples stream and then hold the last one: the output moves, settles again, sleeps again.
    lowpass.feed("Right In", std::vector<float>(100, -0.25f), 48000 + 10);
    lowpass.run(48000);
    EXPECT_EQ(lowpass.take_output("Right Out").back(), -0.25f);
    EXPECT_TRUE(lowpass.sleeping());
    EXPECT_EQ(lowpass.clock(), 96000u);
}

TEST(TestingApi, MidiGoesInAndComesOutAtItsSample) {
    Instance hold(std::string(SE_PLUGIN_DIR) + "/kt_MidiHold.sem", "", 44100, 32);
    ASSERT_FALSE(hold.info().pins.empty());
    hold.midi(0x90, 60, 100, 10, "NOTES Input");
    hold.midi(0x90, 64, 100, 11, "NOTES Input");
    hold.run(512);
    EXPECT_TRUE(hold.faults().empty());
    EXPECT_GT(hold.activity().events, 0u);
    for (const sehost::MidiMessage& m : hold.take_midi("MIDI Output")) EXPECT_GE(m.clock, 10u);
}

TEST(TestingApi, RefusalsNameWhatIsWrong) {
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const sehost::HostError& e) {
            return std::string(e.what());
        }
        return std::string("(nothing thrown)");
    };
    EXPECT_NE(message([] { Instance("/nonexistent/x.sem"); }).find("/nonexistent/x.sem"), std::string::npos);
    EXPECT_NE(message([] { Instance(kLowPass, "no_such_module"); }).find("\"se_test_lowpass\""), std::string::npos);
    Instance lowpass(kLowPass);
    EXPECT_NE(message([&] { lowpass.set("Volume", 1.0); }).find("no pin \"Volume\""), std::string::npos);
    EXPECT_NE(message([&] { lowpass.set("Cutoff", "High"); }).find("not a list pin"), std::string::npos);
    EXPECT_NE(message([&] { lowpass.feed("Left Out", {0.0f}); }).find("not an audio input"), std::string::npos);
    EXPECT_NE(message([&] { lowpass.midi(0x90, 60, 1); }).find("no MIDI input"), std::string::npos);
    lowpass.run(100);
    EXPECT_NE(message([&] { lowpass.set("Left In", 1.0, 50); }).find("Left In"), std::string::npos);
}

}  // namespace
