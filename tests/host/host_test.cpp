// The reference host driving the test plug-in through a real loaded library: loading and enumeration,
// start-up, block splitting at event stamps, value stores, propagation across wires, sleep, errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host_support.h"

namespace {

using host_test::Echoes;
using host_test::ErrorOf;
using host_test::Library;
using host_test::Logged;
using host_test::ProcessRun;
using host_test::Runs;
using host_test::Tagged;
using probe::AudioIndex;
using probe::StatusEcho;
using sehost::HostCall;
using sehost::HostError;
using sehost::Patch;

// Each refusal must name the file and say why: a missing path, a text file, and a library that
// lacks the entry point the host looks up.
TEST(Loading, ReportsPathAndReasonForFilesThatAreNoPlugIns) {
    const std::string not_a_library = (std::filesystem::temp_directory_path() / "sehost_not_a_library.sem").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any load reads the file.
    std::ofstream(not_a_library) << "this is text, not a shared library\n";
    const std::string missing = "/nonexistent/directory/missing.sem";

    struct Case {
        std::string path;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {missing, {missing, "no such file"}},
        {not_a_library, {not_a_library, "not a loadable library: a text file"}},
        {NO_EXPORTS_PLUGIN, {NO_EXPORTS_PLUGIN, "missing export 'getModuleProperties'"}},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { sehost::PluginLibrary::Load(c.path); });
        // An empty text means the load succeeded and the parts below could not match, so the case
        // stops here.
        ASSERT_FALSE(error.empty()) << c.path;
        for (const std::string& part : c.parts) {
            EXPECT_NE(error.find(part), std::string::npos) << "'" << error << "' lacks '" << part << "'";
        }
    }
    std::remove(not_a_library.c_str());
}

// A bare file name means the file in the working folder, never a library found on the system's search
// path under that name.
TEST(Loading, BareNameIsTheFileInTheWorkingFolder) {
    // The working folder is changed twice and restored before the expectations, so the rest of the
    // run sees the folder it started in.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(SE_PLUGIN_DIR);
    const std::string found = ErrorOf([] { sehost::PluginLibrary::Load("se_test_module.sem"); });
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    // From the temporary folder the bare name must fail and name the file, rather than resolve to
    // the system's C library through the loader's search path.
    const std::string system_library = ErrorOf([] { sehost::PluginLibrary::Load("libc.so.6"); });
    std::filesystem::current_path(previous);
    EXPECT_EQ(found, "");
    EXPECT_NE(system_library.find("libc.so.6"), std::string::npos) << system_library;
}

TEST(Loading, EnumeratesModulesAndPins) {
    const auto library = Library();
    // Two modules: the probe at kProbeModule and the sink at kSinkModule.
    ASSERT_EQ(library->modules().size(), 2u);
    const sehost::ModuleInfo& probe_module = library->module(probe::kProbeModule);
    EXPECT_EQ(probe_module.name, "se_test_probe");
    EXPECT_EQ(probe_module.id, "se_test_probe");
    EXPECT_EQ(probe_module.about, "Exercises the framework\nfor the host's tests");
    EXPECT_EQ(probe_module.sdk_version, 2240);
    EXPECT_TRUE(probe_module.has_gui);

    struct Expected {
        const char* label;
        int32_t direction;
        int32_t datatype;
        int32_t flags;
        const char* default_value;  // null: none
        bool binds_member;
        int audio_index;
    };
    // Audio indexes count only pins with an audio side. Panel is GUI-only and gets -1. Shared,
    // also a GUI pin but marked IO_UI_SHARED, takes 8, so Value Out and Extra follow at 9 and 10.
    const Expected pins[] = {
        {"Audio In", DR_IN, DT_FSAMPLE, 0, "5", true, 0},
        {"Audio Out", DR_OUT, DT_FSAMPLE, 0, nullptr, true, 1},
        {"Gain", DR_IN, DT_FLOAT, 0, "1", true, 2},
        {"Mode", DR_IN, DT_ENUM, 0, "0", true, 3},
        {"Flag", DR_IN, DT_BOOL, 0, nullptr, true, 4},
        {"Count", DR_IN, DT_INT, 0, "7", true, 5},
        {"MIDI In", DR_IN, DT_MIDI, 0, nullptr, false, 6},
        {"MIDI Out", DR_OUT, DT_MIDI, 0, nullptr, false, 7},
        {"Panel", DR_IN, DT_FLOAT, IO_UI_COMMUNICATION | IO_PATCH_STORE, "0.25", false, -1},
        {"Shared", DR_IN, DT_INT, IO_UI_COMMUNICATION | IO_UI_SHARED, nullptr, true, 8},
        {"Value Out", DR_OUT, DT_INT, 0, nullptr, true, 9},
        {"Extra", DR_IN, DT_FSAMPLE, IO_AUTO_REPEAT, nullptr, false, 10},
    };
    ASSERT_EQ(probe_module.pins.size(), std::size(pins));
    for (size_t i = 0; i < std::size(pins); ++i) {
        const sehost::PinInfo& pin = probe_module.pins[i];
        SCOPED_TRACE(pins[i].label);
        EXPECT_EQ(pin.index, static_cast<int>(i));
        EXPECT_EQ(pin.label, pins[i].label);
        EXPECT_EQ(pin.direction, pins[i].direction);
        EXPECT_EQ(pin.datatype, pins[i].datatype);
        EXPECT_EQ(pin.flags, pins[i].flags);
        EXPECT_EQ(pin.default_value.has_value(), pins[i].default_value != nullptr);
        if (pins[i].default_value) {
            EXPECT_EQ(pin.default_value.value_or(""), pins[i].default_value);
        }
        EXPECT_EQ(pin.binds_member, pins[i].binds_member);
        EXPECT_EQ(pin.audio_index, pins[i].audio_index);
        // The same rule as a formula: GUI pins not shared with the audio side get -1, and every
        // other pin gets the index probe::AudioIndex gives for it.
        EXPECT_EQ(pin.audio_index, pin.is_gui() && !(pin.flags & IO_UI_SHARED) ? -1 : AudioIndex(pin.index));
    }
    // The enum's choices come back as a list in declared order; Audio In's extra data type text is
    // kept as one string.
    EXPECT_EQ(probe_module.pin("Mode").list_entries(), (std::vector<std::string>{"Copy", "Sleep", "Delay"}));
    EXPECT_EQ(probe_module.pin("Audio In").datatype_extra.value_or(""), "10,-10,10,-10");

    const sehost::ModuleInfo& sink = library->module(probe::kSinkModule);
    EXPECT_EQ(sink.name, "se_test_sink");
    EXPECT_EQ(sink.flags, 0x200);
    EXPECT_FALSE(sink.has_gui);
    ASSERT_EQ(sink.pins.size(), 2u);
    EXPECT_EQ(sink.pins[1].label, "MIDI");

    // Only modules 0 and 1 exist, and pins are looked up by label; both errors name what was asked
    // for.
    EXPECT_NE(ErrorOf([&] { library->module(2); }).find("no module 2"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { probe_module.pin("Nope"); }).find("has no pin 'Nope'"), std::string::npos);
}

// One probe, started; most tests need nothing more.
class OneProbe : public ::testing::Test {
protected:
    void start(int32_t block_size = 1024) { m_patch.start(44100.0f, block_size); }
    // Audio Out's recorded samples, one per sample run so far across all runs.
    const std::vector<float>& out() const { return m_patch.audio_output(m_id, probe::kAudioOut); }

    Patch m_patch;
    // Declared after m_patch so it is initialised after it; Logged turns the host's logs on before
    // the instance is added.
    int m_id = Logged(m_patch).add(Library(), probe::kProbeModule);
};

// Opening makes three calls in this order: the pin count, Extra's buffer (answered with the
// address of the buffer the host holds for that pin), and HC_PROCESS_CHANGED.
TEST_F(OneProbe, OpenAsksPinCountAndBuffersThenUnwiredInputsAreAnnouncedInPinOrder) {
    start();
    const std::vector<HostCall> calls = m_patch.checks().calls(m_id);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].opcode, HC_GET_PIN_COUNT);
    EXPECT_EQ(calls[0].result, probe::kAudioPinCount);
    EXPECT_EQ(calls[1].opcode, HC_GET_PIN_BUFFER);
    EXPECT_EQ(calls[1].index, AudioIndex(probe::kExtra));
    EXPECT_EQ(calls[1].result, reinterpret_cast<intptr_t>(m_patch.buffer(m_id, probe::kExtra)));
    EXPECT_EQ(calls[2].opcode, HC_PROCESS_CHANGED);

    // The first 16 samples deliver the initial status events. Audio In's default of 5 V is the
    // sample 0.5, echoed as 50; with Gain 1 the output is 0.5 × 1 = 0.5, and Value Out reads 8
    // from Count's 7.
    m_patch.run(16);
    // Every unwired input, outputs and the GUI-only "Panel" excepted, with the value that it held when
    // its event arrived: defaults, audio in volts / 10.
    const std::vector<sehost::MidiMessage> expected = {
        {0, StatusEcho(AudioIndex(probe::kAudioIn), ST_ONE_OFF, 50)},
        {0, StatusEcho(AudioIndex(probe::kGain), ST_ONE_OFF, 10)},
        {0, StatusEcho(AudioIndex(probe::kMode), ST_ONE_OFF, 0)},
        {0, StatusEcho(AudioIndex(probe::kFlag), ST_ONE_OFF, 0)},
        {0, StatusEcho(AudioIndex(probe::kCount), ST_ONE_OFF, 7)},
        {0, StatusEcho(AudioIndex(probe::kMidiIn), ST_ONE_OFF, 0)},
        {0, StatusEcho(AudioIndex(probe::kShared), ST_ONE_OFF, 0)},
        {0, StatusEcho(AudioIndex(probe::kExtra), ST_ONE_OFF, 0)},
    };
    EXPECT_EQ(Tagged(m_patch.midi_output(m_id, probe::kMidiOut), probe::kTagStatus), expected);
    EXPECT_EQ(m_patch.status_reports(m_id, probe::kAudioOut), (std::vector<sehost::StatusReport>{{0, ST_ONE_OFF}}));
    EXPECT_EQ(m_patch.value(m_id, probe::kValueOut), 8.0);
    EXPECT_EQ(out(), std::vector<float>(16, 0.5f));
    EXPECT_TRUE(m_patch.faults().empty());
}

TEST_F(OneProbe, BlockIsSplitAtEveryEventStampAndTheEventComesBeforeItsSample) {
    start(1024);
    m_patch.set_value(m_id, probe::kGain, 2.0, 100);
    m_patch.set_value(m_id, probe::kFlag, 1.0, 300);
    m_patch.set_value(m_id, probe::kGain, 3.0, 1024);   // on the next block's first sample
    m_patch.set_value(m_id, probe::kCount, 1.0, 2048);  // two at one stamp: in the order queued
    m_patch.set_value(m_id, probe::kCount, 2.0, 2048);
    m_patch.run(3072);

    // Events at 100 and 300 split the first block into 100, 200 and 724 frames, offsets measured
    // from the block's start. The events at 1024 and 2048 fall on a block's first sample, so those
    // blocks run whole. Gain 2 makes the output 1.0 from sample 100, Gain 3 makes it 1.5 from
    // 1024, and Flag changes nothing.
    EXPECT_EQ(
        Runs(m_patch, m_id),
        (std::vector<ProcessRun>{{0, 0, 100}, {100, 100, 200}, {300, 300, 724}, {1024, 0, 1024}, {2048, 0, 1024}}));
    EXPECT_EQ(out()[99], 0.5f);
    EXPECT_EQ(out()[100], 1.0f);
    EXPECT_EQ(out()[1023], 1.0f);
    EXPECT_EQ(out()[1024], 1.5f);
    EXPECT_EQ(Echoes(m_patch, m_id, probe::kCount),
              (std::vector<sehost::MidiMessage>{{0, StatusEcho(AudioIndex(probe::kCount), ST_ONE_OFF, 7)},
                                                {2048, StatusEcho(AudioIndex(probe::kCount), ST_ONE_OFF, 1)},
                                                {2048, StatusEcho(AudioIndex(probe::kCount), ST_ONE_OFF, 2)}}));
    // Events are delivered with the clock at their own stamp.
    for (const sehost::Activity& a : m_patch.checks().activity(m_id)) {
        if (a.kind == sehost::Activity::Kind::Event) {
            EXPECT_EQ(a.event.time_stamp, static_cast<uint32_t>(a.clock));
        }
    }
}

TEST_F(OneProbe, LastPartialBlockIsProcessed) {
    start(256);
    m_patch.run(300);
    // 300 samples in blocks of 256 run as one full block and a last one of 300 − 256 = 44 frames;
    // the clock then stands at 300.
    EXPECT_EQ(Runs(m_patch, m_id), (std::vector<ProcessRun>{{0, 0, 256}, {256, 0, 44}}));
    EXPECT_EQ(m_patch.clock(), 300u);
    EXPECT_EQ(out().size(), 300u);
}

TEST_F(OneProbe, EventReadsTheNewSampleAtItsClock) {
    start(256);
    m_patch.set_audio(m_id, probe::kAudioIn, 0.25f, 200);
    m_patch.run(512);
    // The event at 200 reads the sample set at 200: 0.25 is echoed as 25, and the output changes
    // at that same sample.
    EXPECT_EQ(Echoes(m_patch, m_id, probe::kAudioIn).back(),
              (sehost::MidiMessage{200, StatusEcho(AudioIndex(probe::kAudioIn), ST_ONE_OFF, 25)}));
    EXPECT_EQ(out()[199], 0.5f);
    EXPECT_EQ(out()[200], 0.25f);
    EXPECT_EQ(m_patch.status_reports(m_id, probe::kAudioOut).back(), (sehost::StatusReport{200, ST_ONE_OFF}));
}

TEST_F(OneProbe, StreamedInputFollowsItsSignal) {
    // The signal is (clock mod 100) / 100 and, like Gain 2, is set before start; so out[150] = 2 ×
    // 50 / 100 = 1.0.
    m_patch.stream_audio(m_id, probe::kAudioIn,
                         [](uint64_t clock) { return static_cast<float>(clock % 100) / 100.0f; });
    m_patch.set_value(m_id, probe::kGain, 2.0);
    start(64);
    m_patch.run(300);
    for (uint64_t c : {0u, 1u, 63u, 64u, 150u, 299u}) {
        EXPECT_FLOAT_EQ(out()[c], 2.0f * static_cast<float>(c % 100) / 100.0f) << c;
    }
    // Bits 16 to 23 of the echo hold the status, ST_STREAMING for a streamed input, and Audio Out
    // reports the same from clock 0.
    EXPECT_EQ(static_cast<int>(Echoes(m_patch, m_id, probe::kAudioIn).front().message >> 16 & 0xFF), ST_STREAMING);
    EXPECT_EQ(m_patch.status_reports(m_id, probe::kAudioOut).front(), (sehost::StatusReport{0, ST_STREAMING}));
}

TEST_F(OneProbe, ValueIsInTheMemberWhenItsStatusEventArrives) {
    struct Case {
        int pin;
        double value;
        int echo;  // the low byte the probe saw: Gain x 10, others as they are
    };
    const Case cases[] = {
        {probe::kGain, 0.5, 5},
        {probe::kMode, probe::kModeSleep, probe::kModeSleep},
        {probe::kFlag, 1.0, 1},
        {probe::kCount, 42.0, 42},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh patch, so no earlier value carries over. The value is set at 50,
        // inside the first 64-sample block.
        Patch patch;
        const int id = patch.add(Library(), probe::kProbeModule);
        patch.start(44100.0f, 64);
        patch.set_value(id, c.pin, c.value, 50);
        patch.run(100);
        SCOPED_TRACE(patch.info(id).pins[static_cast<size_t>(c.pin)].label);
        // The echo at 50 shows the member already held the new value when its status event
        // arrived: Gain 0.5 is echoed as 5, the others as they are.
        EXPECT_EQ(Echoes(patch, id, c.pin).back(),
                  (sehost::MidiMessage{50, StatusEcho(AudioIndex(c.pin), ST_ONE_OFF, c.echo)}));
        EXPECT_EQ(patch.value(id, c.pin), c.value);
    }
}

TEST_F(OneProbe, SleepingInstanceIsCalledAgainOnlyAfterAnEvent) {
    m_patch.set_value(m_id, probe::kMode, probe::kModeSleep);
    start(256);
    m_patch.run(1024);
    EXPECT_TRUE(m_patch.sleeping(m_id));
    // Put to sleep before start, the instance is called once across four blocks of 256.
    EXPECT_EQ(m_patch.checks().process_calls(m_id), 1u);

    m_patch.set_value(m_id, probe::kGain, 2.0, 1100);
    m_patch.run(512);
    // The Gain event at 1100 lies in the block from 1024, at offset 1100 − 1024 = 76. The instance
    // runs the 180 frames left in that block and then sleeps again.
    EXPECT_EQ(Runs(m_patch, m_id), (std::vector<ProcessRun>{{0, 0, 256}, {1100, 76, 180}}));
    EXPECT_TRUE(m_patch.sleeping(m_id));
    // Not called from 256 to 1100: the buffer keeps what the last call wrote there.
    EXPECT_EQ(out()[1099], 0.5f);
    EXPECT_EQ(out()[1100], 1.0f);
}

TEST_F(OneProbe, DelayedCallComesBackAtItsStamp) {
    start(1024);
    m_patch.set_value(m_id, probe::kMode, probe::kModeDelay, 100);  // RunDelayed at 100 + Count (7)
    m_patch.run(1024);
    EXPECT_EQ(Tagged(m_patch.midi_output(m_id, probe::kMidiOut), probe::kTagDelayed),
              (std::vector<sehost::MidiMessage>{{107, probe::DelayedEcho(1)}}));
    // The delayed call at 107 splits the block as an event does: 100 frames, then 7 up to the
    // call, then 1024 − 107 = 917.
    EXPECT_EQ(Runs(m_patch, m_id), (std::vector<ProcessRun>{{0, 0, 100}, {100, 100, 7}, {107, 107, 917}}));
    bool queued = false;
    // The request for the delayed call is made while the event at 100 is being handled.
    for (const HostCall& call : m_patch.checks().calls(m_id)) {
        if (call.opcode == HC_QUEUE_EVENT) {
            EXPECT_EQ(call.clock, 100u);
            queued = true;
        }
    }
    EXPECT_TRUE(queued);
}

TEST_F(OneProbe, AnswersRawRequestsAndRecordsUnknownOpcodes) {
    start(256);
    m_patch.run(300);
    struct Case {
        int32_t opcode;
        intptr_t answer;
    };
    const Case cases[] = {
        {HC_GET_SAMPLE_CLOCK, 300},
        {HC_GET_BUFFER_START, 300},
        {HC_IS_PIN_CONNECTED, 0},  // pin 0, "Audio In", is not wired
        {HC_GET_PIN_COUNT, probe::kAudioPinCount},
        {77, 0},
        {-1, 0},
    };
    for (const Case& c : cases) {
        m_patch.checks().clear_calls();
        // MD_GUI_NOTIFY with kRawHostCall makes the probe pass the given opcode straight to its
        // host once. Unknown opcodes such as 77 and -1 are answered 0 but still logged.
        m_patch.checks().dispatch(m_id, MD_GUI_NOTIFY, c.opcode, probe::kRawHostCall);
        ASSERT_EQ(m_patch.checks().calls().size(), 1u) << c.opcode;
        const HostCall& call = m_patch.checks().calls().front();
        EXPECT_EQ(call.opcode, c.opcode);
        EXPECT_EQ(call.instance, m_id);
        EXPECT_FALSE(call.gui);
        // After run(300) every request sees clock 300, and each is logged as an audio-side call.
        EXPECT_EQ(call.clock, 300u);
        EXPECT_EQ(call.result, c.answer) << c.opcode;
    }
}

TEST_F(OneProbe, RawEventOfUnknownTypeIsDeliveredAndIgnored) {
    start(256);
    // An event stamped at 40, of a type the probe does not handle, still splits the block at 40
    // and adds nothing to faults().
    SeEvent event(40, 6, 1, 2, nullptr);
    m_patch.checks().queue_event(m_id, event);
    m_patch.run(256);
    EXPECT_EQ(Runs(m_patch, m_id), (std::vector<ProcessRun>{{0, 0, 40}, {40, 40, 216}}));
    EXPECT_TRUE(m_patch.faults().empty());
}

// Two probes wired output to input; the downstream one is added first, so wire order decides.
class TwoProbes : public ::testing::Test {
protected:
    void SetUp() override {
        // Audio, MIDI, and Value Out to Count. Wires have to be made before start, which refuses
        // them afterwards.
        m_patch.connect(m_up, probe::kAudioOut, m_down, probe::kAudioIn);
        m_patch.connect(m_up, probe::kMidiOut, m_down, probe::kMidiIn);
        m_patch.connect(m_up, probe::kValueOut, m_down, probe::kCount);
        m_patch.start(44100.0f, 256);
    }

    Patch m_patch;
    // m_down is added first, so ordering by add alone would run it before its source; only the
    // wires can put m_up first.
    int m_down = Logged(m_patch).add(Library(), probe::kProbeModule);
    int m_up = m_patch.add(Library(), probe::kProbeModule);
};

TEST_F(TwoProbes, UpstreamRunsFirstAndInputsShareTheOutputBuffer) {
    m_patch.run(512);
    // The downstream input reads the very buffer the upstream output writes.
    EXPECT_EQ(m_patch.buffer(m_down, probe::kAudioIn), m_patch.buffer(m_up, probe::kAudioOut));
    std::vector<int> order;
    for (const sehost::Activity& a : m_patch.checks().activity()) {
        if (a.kind == sehost::Activity::Kind::Process) {
            order.push_back(a.instance);
        }
    }
    // 512 samples at 256 per block make two blocks, with upstream before downstream in each.
    EXPECT_EQ(order, (std::vector<int>{m_up, m_down, m_up, m_down}));
    EXPECT_EQ(m_patch.audio_output(m_down, probe::kAudioOut), std::vector<float>(512, 0.5f));
}

TEST_F(TwoProbes, StatusMidiAndValuesCrossTheWireAtTheSameClock) {
    // Changes are made upstream only; the downstream probe hears them through its wired inputs at
    // the same clocks.
    m_patch.set_audio(m_up, probe::kAudioIn, 0.3f, 300);
    const uint32_t note_on = se_midi_pack(0x90, 60, 64);
    m_patch.send_midi(m_up, probe::kMidiIn, note_on, 400);
    m_patch.set_value(m_up, probe::kCount, 9.0, 500);
    m_patch.run(768);

    // The wired inputs hear only the upstream outputs: from clock 0 (initial statuses) and then at the
    // clocks of the changes. The downstream probe reads the upstream sample and the copied value.
    EXPECT_EQ(Echoes(m_patch, m_down, probe::kAudioIn),
              (std::vector<sehost::MidiMessage>{{0, StatusEcho(AudioIndex(probe::kAudioIn), ST_ONE_OFF, 50)},
                                                {300, StatusEcho(AudioIndex(probe::kAudioIn), ST_ONE_OFF, 30)}}));
    // Value Out is Count + 1: Count 7 gives 8 at clock 0, and 9 set at 500 gives 10 downstream.
    EXPECT_EQ(Echoes(m_patch, m_down, probe::kCount),
              (std::vector<sehost::MidiMessage>{{0, StatusEcho(AudioIndex(probe::kCount), ST_ONE_OFF, 8)},
                                                {500, StatusEcho(AudioIndex(probe::kCount), ST_ONE_OFF, 10)}}));
    EXPECT_EQ(m_patch.value(m_down, probe::kCount), 10.0);
    // The note-on leaves the upstream probe at 400 and is relayed by the downstream one at the
    // same clock.
    EXPECT_EQ(Tagged(m_patch.midi_output(m_up, probe::kMidiOut), 0x90),
              (std::vector<sehost::MidiMessage>{{400, note_on}}));
    EXPECT_EQ(Tagged(m_patch.midi_output(m_down, probe::kMidiOut), 0x90),
              (std::vector<sehost::MidiMessage>{{400, note_on}}));
    EXPECT_EQ(m_patch.status_reports(m_up, probe::kAudioOut),
              (std::vector<sehost::StatusReport>{{0, ST_ONE_OFF}, {300, ST_ONE_OFF}}));
    EXPECT_EQ(m_patch.audio_output(m_down, probe::kAudioOut)[299], 0.5f);
    EXPECT_FLOAT_EQ(m_patch.audio_output(m_down, probe::kAudioOut)[300], 0.3f);
    EXPECT_TRUE(m_patch.faults().empty());
}

TEST_F(TwoProbes, IsPinConnectedAnswersForEitherEnd) {
    // The raw request asks about audio-side pin 0, "Audio In".
    m_patch.checks().dispatch(m_down, MD_GUI_NOTIFY, HC_IS_PIN_CONNECTED, probe::kRawHostCall);
    m_patch.checks().dispatch(m_up, MD_GUI_NOTIFY, HC_IS_PIN_CONNECTED, probe::kRawHostCall);
    const std::vector<HostCall> calls = m_patch.checks().calls();
    ASSERT_GE(calls.size(), 2u);
    // The raw request asks about audio-side pin 0 of each probe; the last two logged calls are the
    // answers, downstream first.
    EXPECT_EQ(calls[calls.size() - 2].result, 1);  // down "Audio In" is wired
    EXPECT_EQ(calls.back().result, 0);             // up "Audio In" is not
}

TEST(Wiring, RefusesWhatCannotBeWiredAndNamesBothEnds) {
    Patch patch;
    const int a = patch.add(Library(), probe::kProbeModule);
    const int b = patch.add(Library(), probe::kProbeModule);
    const int sink = patch.add(Library(), probe::kSinkModule);
    // With this wire in place, b → a below closes a loop through both instances, and wiring the
    // same pair again is a duplicate.
    patch.connect(a, probe::kAudioOut, b, probe::kAudioIn);

    struct Case {
        int from_instance, from_pin, to_instance, to_pin;
        std::vector<std::string> parts;
    };
    // Each refusal gives its reason, and where two pins differ, both labels or data types. b's
    // Value Out to b's own Count is a cycle through one instance.
    const Case cases[] = {
        {a, probe::kAudioOut, sink, 1, {"data types differ", "'Audio Out'", "'MIDI'"}},
        {a, probe::kAudioIn, b, probe::kExtra, {"from an output to an input"}},
        {a, probe::kGain, b, probe::kGain, {"from an output to an input"}},
        {b, probe::kValueOut, b, probe::kCount, {"cycle through instance 1 'se_test_probe'"}},
        {b,
         probe::kAudioOut,
         a,
         probe::kAudioIn,
         {"cycle", "instance 0 'se_test_probe'", "instance 1 'se_test_probe'"}},
        {a, probe::kAudioOut, b, probe::kAudioIn, {"already wired"}},
        {sink, 0, b, probe::kAudioIn, {"from an output to an input"}},
        {a, probe::kPanel, b, probe::kGain, {"GUI-only pin"}},
        {a, probe::kValueOut, b, probe::kGain, {"data types differ", "DT_INT to DT_FLOAT"}},
        {a, 99, b, 0, {"instance 0 'se_test_probe' has no pin 99"}},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { patch.connect(c.from_instance, c.from_pin, c.to_instance, c.to_pin); });
        SCOPED_TRACE(error);
        ASSERT_FALSE(error.empty());
        for (const std::string& part : c.parts) {
            EXPECT_NE(error.find(part), std::string::npos) << part;
        }
    }
    // A refused wire leaves nothing behind: the patch still runs, b after a.
    patch.start(44100.0f, 64);
    patch.run(64);
    EXPECT_TRUE(patch.faults().empty());
}

TEST(Wiring, ApiMisuseIsAHostError) {
    Patch patch;
    const int a = patch.add(Library(), probe::kProbeModule);
    const int b = patch.add(Library(), probe::kProbeModule);
    patch.connect(a, probe::kValueOut, b, probe::kCount);
    // Running before start is refused. After start and run(100) the clock stands at 100.
    EXPECT_NE(ErrorOf([&] { patch.run(1); }).find("before start"), std::string::npos);
    patch.start(44100.0f, 64);
    patch.run(100);
    // Each misuse must throw a HostError whose text holds the given words: no adding or wiring
    // after start, no value on a wired input or stamped before clock 100, and no pin used against
    // its direction or data type.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { patch.add(Library(), 0); }, "after start"},
        {[&] { patch.connect(a, probe::kAudioOut, b, probe::kAudioIn); }, "after start"},
        {[&] { patch.set_value(b, probe::kCount, 1.0); }, "is wired"},
        {[&] { patch.set_value(a, probe::kCount, 1.0, 50); }, "before the present clock 100"},
        {[&] { patch.set_value(a, probe::kAudioIn, 1.0); }, "wrong data type"},
        {[&] { patch.set_audio(a, probe::kAudioOut, 1.0f); }, "not an audio-side input"},
        {[&] { patch.send_midi(a, probe::kMidiOut, 0x90); }, "not a MIDI input"},
        {[&] { patch.audio_output(a, probe::kAudioIn); }, "not an audio output"},
        {[&] { patch.start(); }, "twice"},
        {[&] { patch.info(5); }, "no instance 5"},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.first);
        EXPECT_NE(error.find(c.second), std::string::npos) << "'" << error << "' lacks '" << c.second << "'";
    }
}

TEST(ContractDeathTest, CallbackThroughARecordWithAForeignHostPointerAborts) {
    ::testing::FLAGS_gtest_death_test_style = "fast";
    // Replacing the audio record's host pointer makes the probe's first callback carry a pointer
    // the host did not hand out; the host must abort with this message.
    EXPECT_DEATH(
        {
            Patch patch;
            const int id = patch.add(Library(), probe::kProbeModule);
            patch.start(44100.0f, 64);
            static int foreign = 0;
            patch.checks().audio_record(id)->host_ptr = &foreign;
            patch.run(64);  // the first status event makes the probe call its host
        },
        "contract breach: audio host callback with host_ptr");
    // The GUI record is given the audio magic value, so the first GUI callback, the request for
    // idle calls, must abort. The parentheses are escaped because the expected text is a regular
    // expression.
    EXPECT_DEATH(
        {
            Patch patch;
            const int id = patch.add(Library(), probe::kProbeModule, true);
            patch.checks().gui_record(id)->magic = SE_AUDIO_MAGIC;
            patch.checks().gui_dispatch(id, GD_INITIALISE, 1);  // Initialise asks for idle calls
        },
        "contract breach: GUI host callback \\(opcode 22\\) with a record whose magic is 0x5345507B");
}

}  // namespace
