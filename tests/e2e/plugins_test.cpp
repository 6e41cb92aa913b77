// Each plug-in file, loaded the way a host loads it (dlopen or LoadLibrary): its description, its pins,
// the records it hands over, and one scenario with known results.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "kt_7seg/Pins.h"
#include "kt_MidiHold/Pins.h"

namespace {

using e2e::ExpectedPin;
using sehost::HostCall;
using sehost::MidiMessage;
using sehost::Patch;
using sehost::PinValue;
using sehost::StatusReport;

// Status goes in the low byte, data1 in the next, data2 in the third: Midi(0x92, 60, 90) is 0x92 |
// 0x3C00 | 0x5A0000 = 0x5A3C92.
constexpr uint32_t Midi(uint32_t status, uint32_t data1, uint32_t data2) {
    return status | (data1 << 8) | (data2 << 16);
}

// Splits on '\n' keeping empty lines, and always adds the rest after the last newline, so "a\n"
// gives {"a", ""} and "" gives {""}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // end gets its value in the condition; start moves past each newline found.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Every pin has an audio-side index equal to its own index (no GUI pins before it).
void ExpectAudioIndexesInOrder(const sehost::ModuleInfo& module) {
    // A pin whose audio_index differs from its index fails on its own message, naming the pin.
    for (const sehost::PinInfo& pin : module.pins) {
        EXPECT_EQ(pin.audio_index, pin.index) << "pin " << pin.index;
    }
}

// ---------------------------------------------------------------------------------------------------
// RZ_Glide

TEST(Glide, DescriptionAndPins) {
    // Only one module is expected in this file, so module(0) is the whole library.
    auto library = e2e::Load("RZ_Glide");
    ASSERT_EQ(library->modules().size(), 1u);
    const sehost::ModuleInfo& module = library->module(0);
    EXPECT_EQ(module.name, "RZ_Glide");
    EXPECT_EQ(module.id, "Glide_RZ2008");
    EXPECT_EQ(module.about,
              "Glide Control\nVer:2.93\n\nIndependent Rise and Fall Glide rates\nLinear or Non-Linear Glide modes\n"
              "Linear mode can be Rate or Constant time");
    EXPECT_EQ(module.sdk_version, 2240);
    EXPECT_EQ(module.flags, 0);
    EXPECT_EQ(module.flags_ex, 0);
    EXPECT_TRUE(module.has_gui);
    // The table must list the pins in the module's own order; ExpectPins matches by position, not
    // by label.
    e2e::ExpectPins(
        module, {
                    {"Input", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0, true},
                    {"Glide Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0, true},
                    {"Rise (ms)", DR_IN, DT_FSAMPLE, "1", "5000,0,5000,0", 0, true},
                    {"Fall (ms)", DR_IN, DT_FSAMPLE, "10.0", "5000,0,5000,0", 0, true},
                    {"Glide System", DR_IN, DT_ENUM, "1", "Non-Linear,Linear", 0, true},
                    {"Linear Mode", DR_IN, DT_ENUM, "1", "Rate,Time", 0, true},
                    {"Output Mode", DR_IN, DT_ENUM, "0", "+/-,+/+", 0, true},
                    {"Glide Active", DR_IN, DT_ENUM, "1", "OFF,ON", 0x4000, true},
                    {"Reset Level Mode", DR_IN, DT_ENUM, "0", "Reset Change,Active(On),Midi_to_Cv:Gate,OFF", 0, true},
                    {"Reset Level", DR_IN, DT_FSAMPLE, "0", "10,0,10,0", 0, true},
                    {"Midi_to_Cv:Gate (Reset)", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0, true},
                    {"Glide OFF Output Mode", DR_IN, DT_ENUM, "0", "Bypass,Hold", 0, true},
                });
    ExpectAudioIndexesInOrder(module);
}

// Defaults (Linear Time, 1 ms rise) at 44.1 kHz: a step from 0 to 0.5 at a block start ramps up in
// about 44.1 samples, reports "Glide Out" streaming at the step and one-off at the end of the call in
// which it arrived, then passes the input through and asks to sleep.
TEST(Glide, DefaultStepSettlesInAboutFortyFiveSamples) {
    auto library = e2e::Load("RZ_Glide");
    Patch patch;
    // Host calls are recorded so the HC_SLEEP request can be found after the run.
    patch.checks().set_record_calls(true);
    const int glide = patch.add(library, 0, true);
    const int input = patch.pin(glide, "Input");
    const int output = patch.pin(glide, "Glide Out");
    // Two 64-sample blocks (128 samples) of silence come first, so the step at kStep lands on a
    // block start.
    constexpr int32_t kBlock = 64;
    constexpr uint64_t kStep = 2 * kBlock;
    patch.set_audio(glide, input, 0.0f);
    patch.start(44100.0f, kBlock);
    patch.run(kStep);
    // Calls made during the first two blocks are dropped, so the sleep check only sees calls from
    // the step on.
    patch.checks().clear_calls();
    // The fourth argument is the clock of the change: the input switches to 0.5 at sample 128.
    patch.set_audio(glide, input, 0.5f, kStep);
    patch.run(3 * kBlock);
    e2e::ExpectTruthfulRecords(patch, glide);

    const std::vector<float>& out = patch.audio_output(glide, output);
    // 128 samples before the step plus 192 after make 320.
    ASSERT_EQ(out.size(), kStep + 3 * kBlock);
    // settled becomes the first sample from the step on within 1e-5 of 0.5; 1 ms at 44.1 kHz is
    // 44.1 samples, hence the window of 40 to 50.
    uint64_t settled = kStep;
    while (settled < out.size() && std::fabs(out[settled] - 0.5f) > 0.00001f) {
        ++settled;
    }
    EXPECT_GE(settled - kStep, 40u);
    EXPECT_LE(settled - kStep, 50u);
    // Each sample between the step and the settling point must exceed the one before it.
    for (uint64_t i = kStep + 1; i < settled; ++i) {
        EXPECT_GT(out[i], out[i - 1]) << "rising at sample " << i;
    }
    // On a straight line reaching 0.5 after 44.1 samples, sample 21 is about 21 / 44.1 × 0.5 ≈
    // 0.238, within the 0.02 tolerance of 0.25.
    EXPECT_NEAR(out[kStep + 21], 0.25f, 0.02f) << "a straight line: half way at half the time";
    // Exact equality: once settled the output is the input itself, not a value close to it.
    for (uint64_t i = settled; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0.5f) << "passes the input through from sample " << i;
    }

    std::vector<StatusReport> reports;
    // Reports from before the step (start-up, silence) are left out.
    for (const StatusReport& report : patch.status_reports(glide, output)) {
        if (report.clock >= kStep) {
            reports.push_back(report);
        }
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].clock, kStep);
    EXPECT_EQ(reports[0].state, ST_STREAMING);
    // The step arrives in the block starting at 128, so the one-off report comes at 192, the first
    // sample of the next call.
    EXPECT_EQ(reports[1].clock, kStep + kBlock) << "the sample after the call in which it settled";
    EXPECT_EQ(reports[1].state, ST_ONE_OFF);

    bool asked_to_sleep = false;
    // Only audio-side HC_SLEEP calls count; each must fall between 192 and 256, the block after
    // the step's block.
    for (const HostCall& call : patch.checks().calls(glide)) {
        if (!call.gui && call.opcode == HC_SLEEP) {
            asked_to_sleep = true;
            EXPECT_GE(call.clock, kStep + kBlock);
            EXPECT_LE(call.clock, kStep + 2 * kBlock);
        }
    }
    EXPECT_TRUE(asked_to_sleep);
    EXPECT_TRUE(patch.sleeping(glide));
}

// ---------------------------------------------------------------------------------------------------
// kt_MidiHold

TEST(MidiHold, DescriptionAndPins) {
    auto library = e2e::Load("kt_MidiHold");
    ASSERT_EQ(library->modules().size(), 1u);
    const sehost::ModuleInfo& module = library->module(0);
    // The expected name is "gh_34222 345" followed by 41 spaces, and the id is the same string.
    const std::string name = "gh_34222 345" + std::string(41, ' ');
    EXPECT_EQ(module.name, name);
    EXPECT_EQ(module.id, name);
    EXPECT_EQ(module.about, std::string(41, ' '));
    EXPECT_EQ(module.flags, 512);
    EXPECT_EQ(module.flags_ex, 256);
    EXPECT_EQ(module.sdk_version, 2230);
    EXPECT_FALSE(module.has_gui);
    // These strings must outlive the table below, because ExpectedPin keeps only their c_str()
    // pointers.
    const std::string mode_label(18, ' ');
    const std::string mode_list(13, ' ');
    e2e::ExpectPins(module, {
                                {"NOTES Input", DR_IN, DT_MIDI, nullptr, nullptr, 0, false},
                                {"GATE Input", DR_IN, DT_MIDI, nullptr, nullptr, 0, false},
                                {"MIDI Output", DR_OUT, DT_MIDI, nullptr, nullptr, 0, false},
                                {mode_label.c_str(), DR_IN, DT_ENUM, nullptr, mode_list.c_str(), 0, true},
                            });
    ExpectAudioIndexesInOrder(module);
}

// Key-follow mode: notes 60 and 64 on channel 2, then a gate Note On with velocity 100 plays both at
// the gate's time with the gate's velocity; the gate's Note Off releases them with its velocity.
TEST(MidiHold, KeyFollowPlaysCollectedNotesWithGateVelocity) {
    auto library = e2e::Load("kt_MidiHold");
    Patch patch;
    const int hold = patch.add(library, 0);
    using namespace midihold_pins;
    // Mode 1 selects key-follow, per the test's description.
    patch.set_value(hold, kMode, 1);
    patch.start(44100.0f, 64);
    // The notes come in on the status 0x92 channel and the gate on 0x95; the output keeps the
    // notes' channel, as the 0x92 and 0x82 statuses in the expected list show.
    patch.send_midi(hold, kNotesIn, Midi(0x92, 60, 90), 10);
    patch.send_midi(hold, kNotesIn, Midi(0x92, 64, 80), 20);
    patch.send_midi(hold, kGateIn, Midi(0x95, 36, 100), 100);
    patch.send_midi(hold, kGateIn, Midi(0x85, 36, 40), 200);
    // Four 64-sample blocks cover every event clock, the last being 200.
    patch.run(256);
    e2e::ExpectTruthfulRecords(patch, hold);

    const std::vector<MidiMessage> sent = patch.midi_output(hold, kMidiOut);
    const std::vector<MidiMessage> expected = {
        {100, Midi(0x92, 60, 100)},
        {100, Midi(0x92, 64, 100)},
        {200, Midi(0x82, 60, 40)},
        {200, Midi(0x82, 64, 40)},
    };
    // Messages are compared in order, so the two notes must come out in the order they were
    // collected.
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i].clock, expected[i].clock) << "message " << i;
        EXPECT_EQ(sent[i].message, expected[i].message) << "message " << i;
    }
}

// ---------------------------------------------------------------------------------------------------
// RZ_BiQuad_Filter_Coeff

TEST(BiQuad, DescriptionAndPins) {
    auto library = e2e::Load("RZ_BiQuad_Filter_Coeff");
    ASSERT_EQ(library->modules().size(), 1u);
    const sehost::ModuleInfo& module = library->module(0);
    EXPECT_EQ(module.name, "RZ_BiQuad_Filter_Coeff");
    EXPECT_EQ(module.id, "BiQuad_Filter_Coeff_Gen_RZ2006");
    EXPECT_EQ(module.sdk_version, 2240);
    EXPECT_EQ(module.flags, 0);
    EXPECT_EQ(module.flags_ex, 0);
    EXPECT_TRUE(module.has_gui);
    const std::vector<std::string> about = {
        "BiQuad Filter Coefficient Generator",
        "Calculates Various Filter Coefficients for the RZ_BiQuad_Engine modules",
        "",
        "*Note: ax=input bx=output Coefficients",
        "a0,a1,a2,b1,b2 for IIR Filter",
        "(*)Note: coefficient values are x10 (i.e 10v = 1.0 coeff)",
        "",
        "Pitch/Freq: Cutoff Frequency (Oct,Khz,Hz)",
        "Res/Q: Resonance or Q *Must Not Exceed 0-10v*",
        "Gain: For Parametric filter 0-10 (5=unity)",
        "Filter Type:-",
        "   LPF(A,B,C,D,E), HPF(A,B,C,D,E), BPF, BPF-Peak, Notch, Notch2, Parametric, Allpass",
        "Quality Modes:",
        "    Realtime: Best for Smooth Fast Modulation (Increased CPU)",
        "    Economy: Best for Static or Slow Modulation (Low CPU)",
        "Pitch/Freq Mode: Oct,Khz,Hz",
        "Filter Function: Connect to same link on RZ_BiQuad_Engine modules",
        "Output to RZ_Filter_Engine?:-",
        "   Set to [Yes] only if linked to RZ_BiQuad_Engine modules - Reduces CPU in Economy mode",
        "Cascade/Res Balancing:",
        "   Manual:- Direct User control *Can cause loud signals with Cascading",
        "   Auto:- Balances the Resonance response according to the Cascade setting",
        "Active On/Off switch",
    };
    // Comparing line by line names the line that differs; the empty strings stand for the blank
    // lines of the text.
    EXPECT_EQ(Lines(module.about), about);
    e2e::ExpectPins(
        module,
        {
            {"Pitch/Freq", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"Res/Q 0:10", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"Gain 0:10", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"Filter Type", DR_IN, DT_ENUM, "0",
             "Off,Bypass,LPF A,LPF B,LPF C,LPF D,LPF E,HPF A,HPF B,HPF C,HPF D,HPF E,BPF,BPF Peak,Notch,Notch 2,"
             "Parametric,Allpass",
             0, true},
            {"Quality", DR_IN, DT_ENUM, "0", "Realtime,Economy", 0, true},
            {"Active", DR_IN, DT_ENUM, "1", "OFF,ON", 0, true},
            {"(*) a0", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"a1", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"a2", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"b1", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"b2", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0, true},
            {"Filter Function", DR_OUT, DT_ENUM, "0", "Off,Bypass,IIR(all),IIR(a0:a1:b1)", 0, true},
            {"Pitch/Freq Mode", DR_IN, DT_ENUM, "0", "Oct,Khz,Hz", 0, true},
            {"Output to RZ_Filter_Engine?", 3, DT_ENUM, "0", "Yes,No", 0, true},
            {"Cascade", DR_IN, DT_ENUM, "0", "1,2,3,4,5,6,7,8", 0, true},
            {"Res Balancing", DR_IN, DT_ENUM, "0", "Manual,Auto", 0, true},
        });
    // Every pin here is expected on the audio side, even the GUI-facing enums.
    ExpectAudioIndexesInOrder(module);
}

// "LPF B" in Khz mode at 40 kHz with "Pitch/Freq" 1.0 (10 kHz, a quarter of the sample rate): the
// position on the linear table is exactly 1024, θ = π/4. With "Res/Q" 0 the coefficients are those of
// the textbook design to six digits. They are computed with rounding toward zero (on the x87 unit on
// 32-bit x86); the caller's floating-point control state is restored afterwards.
TEST(BiQuad, LowPassBAtAQuarterOfTheSampleRate) {
    auto library = e2e::Load("RZ_BiQuad_Filter_Coeff");
    Patch patch;
    const int generator = patch.add(library, 0, true);
    // The enum list counts from 0: Off 0, Bypass 1, LPF A 2, LPF B 3.
    patch.set_value(generator, patch.pin(generator, "Filter Type"), 3);      // LPF B
    // In "Oct,Khz,Hz" index 1 is Khz, so "Pitch/Freq" 1.0 means 10 kHz by the test's description.
    patch.set_value(generator, patch.pin(generator, "Pitch/Freq Mode"), 1);  // Khz
    patch.set_audio(generator, patch.pin(generator, "Pitch/Freq"), 1.0f);
    patch.set_audio(generator, patch.pin(generator, "Res/Q 0:10"), 0.0f);
    patch.set_audio(generator, patch.pin(generator, "Gain 0:10"), 0.0f);
    // The state is read before start so the comparison after the run catches any change left
    // behind by processing.
    const e2e::FpuState before = e2e::ReadFpuState();
    patch.start(40000.0f, 64);
    patch.run(128);
    EXPECT_TRUE(e2e::ReadFpuState() == before) << "the floating-point control state is the caller's again";
    e2e::ExpectTruthfulRecords(patch, generator);

    // a1 is twice a0 and a2 equals a0: 2 × 0.285592 = 0.571184.
    const struct {
        const char* pin;
        double value;
    } expected[] = {
        {"(*) a0", 0.285592}, {"a1", 0.571184}, {"a2", 0.285592}, {"b1", 0.0}, {"b2", 0.142368},
    };
    for (const auto& coefficient : expected) {
        // Six digits: the value rounded to six decimals is the one given.
        const std::vector<float>& out = patch.audio_output(generator, patch.pin(generator, coefficient.pin));
        ASSERT_EQ(out.size(), 128u);
        for (size_t i = 0; i < out.size(); ++i) {
            // A tolerance of 5e-7 accepts only values that round to the given six decimals; every
            // sample of both blocks must meet it.
            ASSERT_NEAR(out[i], coefficient.value, 5e-7) << coefficient.pin << " at sample " << i;
        }
    }
    // Index 2 of "Off,Bypass,IIR(all),IIR(a0:a1:b1)" is IIR(all).
    EXPECT_EQ(patch.value(generator, patch.pin(generator, "Filter Function")), 2.0);
}

// ---------------------------------------------------------------------------------------------------
// kt_7seg

TEST(SevenSeg, DescriptionsAndPins) {
    auto library = e2e::Load("kt_7seg");
    // The file holds two modules: the decoder at index 0 and the unitizer at index 1.
    ASSERT_EQ(library->modules().size(), 2u);

    const sehost::ModuleInfo& decoder = library->module(0);
    const std::string decoder_name = "pg_77700  456" + std::string(57, ' ');
    EXPECT_EQ(decoder.name, decoder_name);
    EXPECT_EQ(decoder.id, decoder_name);
    // "pg_77700" has eight characters, so the name from its ninth character on is "  456" and 57
    // spaces.
    EXPECT_EQ(decoder.about, "  456" + std::string(57, ' '));
    {
        // The about text is no text of its own: the name's stored characters from the ninth on.
        SEModuleProperties properties{};
        // get_module_properties() gives the library's entry point, which is then called for module
        // 0.
        ASSERT_TRUE(library->get_module_properties()(0, &properties));
        // Pointers are compared, not text: id is the same pointer as name, and about points eight
        // characters into it.
        EXPECT_EQ(properties.id, properties.name);
        EXPECT_EQ(properties.about, properties.name + 8);
    }
    EXPECT_EQ(decoder.flags, 512);
    EXPECT_EQ(decoder.flags_ex, 256);
    EXPECT_EQ(decoder.sdk_version, 2230);
    EXPECT_TRUE(decoder.has_gui);
    // One integer INPUT pin followed by nine float segment pins A to I: ten pins in all.
    std::vector<ExpectedPin> decoder_pins = {{"INPUT", DR_IN, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION, false}};
    for (const char* segment : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
        decoder_pins.push_back({segment, DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION, false});
    }
    e2e::ExpectPins(decoder, decoder_pins);

    const sehost::ModuleInfo& unitizer = library->module(1);
    EXPECT_EQ(unitizer.name, "kt_int_unitizer");
    EXPECT_EQ(unitizer.id, "kt_int_unitizer");
    const std::vector<std::string> about = Lines(unitizer.about);
    ASSERT_EQ(about.size(), 3u);
    EXPECT_EQ(about[0], "gui floats to integer units");
    EXPECT_EQ(about[1], "use in combination with kt_7seg for multiple digit display");
    EXPECT_FALSE(about[2].empty()) << "the maker's web address";
    EXPECT_EQ(unitizer.flags, 512);
    EXPECT_EQ(unitizer.flags_ex, 256);
    EXPECT_EQ(unitizer.sdk_version, 2230);
    EXPECT_TRUE(unitizer.has_gui);
    constexpr int32_t ui = IO_UI_COMMUNICATION;
    std::vector<ExpectedPin> unitizer_pins = {{"Animation Position", DR_IN, DT_FLOAT, nullptr, nullptr, ui, false}};
    for (const char* digit : {"A", "B", "C", "D", "E", "F", "G"}) {
        unitizer_pins.push_back({digit, DR_OUT, DT_INT, nullptr, nullptr, ui, false});
    }
    // Labels repeat ("Value Out" three times), so only position tells these pins apart; the
    // unitizer has 17 pins.
    unitizer_pins.insert(unitizer_pins.end(), {
                                                  {"decrement", DR_IN, DT_FLOAT, nullptr, nullptr, ui, false},
                                                  {"increment", DR_IN, DT_FLOAT, nullptr, nullptr, ui, false},
                                                  {"min", DR_IN, DT_FLOAT, "0", nullptr, ui, false},
                                                  {"max", DR_IN, DT_FLOAT, "10", nullptr, ui, false},
                                                  {"Value Out", DR_IN, DT_FLOAT, nullptr, nullptr, ui, false},
                                                  {"Decimal Places", DR_IN, DT_INT, nullptr, nullptr, ui, false},
                                                  {"Value Out", DR_OUT, DT_INT, nullptr, nullptr, ui, false},
                                                  {"Value Out", DR_OUT, DT_FLOAT, nullptr, nullptr, ui, false},
                                                  {"Step Size", DR_IN, DT_FLOAT, "0.5", nullptr, ui, false},
                                              });
    e2e::ExpectPins(unitizer, unitizer_pins);
    // GUI pins only: no pin of either module has an audio-side index.
    for (const sehost::ModuleInfo* module : {&decoder, &unitizer}) {
        for (const sehost::PinInfo& pin : module->pins) {
            EXPECT_EQ(pin.audio_index, -1) << module->name << " pin " << pin.index;
        }
    }
}

// The decoder lights A to G for code 8; the unitizer shows 5.0 with two places as 11 11 11 5 13 0 0.
TEST(SevenSeg, DecoderAndUnitizerShowTheirValues) {
    auto library = e2e::Load("kt_7seg");
    Patch patch;
    const int decoder = patch.add(library, 0, true);
    const int unitizer = patch.add(library, 1, true);
    // start() with no arguments uses the patch's default rate and block size.
    patch.start();
    e2e::ExpectTruthfulRecords(patch, decoder);
    e2e::ExpectTruthfulRecords(patch, unitizer);

    patch.set_gui_value(decoder, decoder_pins::kInput, PinValue::Int(8));
    // The loop relies on kSegmentA to kSegmentI being consecutive pin numbers; A to G must read
    // 1.0 and H and I 0.0.
    for (int segment = decoder_pins::kSegmentA; segment <= decoder_pins::kSegmentI; ++segment) {
        const PinValue value = patch.gui_value(decoder, segment);
        EXPECT_EQ(value.f, segment <= decoder_pins::kSegmentG ? 1.0f : 0.0f) << "segment pin " << segment;
    }

    patch.set_gui_value(unitizer, unitizer_pins::kDecimalPlaces, PinValue::Int(2));
    patch.set_gui_value(unitizer, unitizer_pins::kValueIn, PinValue::Float(5.0f));
    const int32_t digits[7] = {11, 11, 11, 5, 13, 0, 0};
    // Digit pins are taken as consecutive from kDigitA, and digits[0] is the value expected on pin
    // A.
    for (int position = 0; position < 7; ++position) {
        const int pin = unitizer_pins::kDigitA + position;
        EXPECT_EQ(patch.gui_value(unitizer, pin).i, digits[position]) << "digit pin " << pin;
    }
}

}  // namespace
