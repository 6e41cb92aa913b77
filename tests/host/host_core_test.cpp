// The host core's services beyond running a patch: refusing modules it cannot drive, list values,
// bounded recording and live hooks, crash labels, the contract breach handler, one sample rate per
// plug-in file, the audio-source list's cost, the floating-point state around plug-in calls, inputs that
// a caller writes, and the hooks a checking host builds on (guard zones included).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audio_sources.h"
#include "fp_control.h"
#include "host_support.h"

namespace {

using host_test::ErrorOf;
using host_test::Library;
using probe::AudioIndex;
using sehost::HostError;
using sehost::Patch;
using sehost::PluginCall;

// Fails unless the text is non-empty and contains every part as a substring. The failure message
// quotes at most the first 400 characters, so a multi-megabyte error is not dumped into the log.
void ExpectParts(const std::string& text, const std::vector<std::string>& parts) {
    EXPECT_FALSE(text.empty());
    for (const std::string& part : parts) {
        EXPECT_NE(text.find(part), std::string::npos) << "'" << text.substr(0, 400) << "' lacks '" << part << "'";
    }
}

// Modules 1 to 4 of the odd-modules file must each be refused by Patch::add with a message holding
// every listed part. Module 0 must be accepted and must run.
TEST(Refusal, ModulesTheHostCannotDriveAreRefusedWithTheirReason) {
    const auto library = sehost::PluginLibrary::Load(ODD_MODULES_PLUGIN);
    struct Case {
        int module;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {1, {"module 1 'direction 7'", "pin 0 'In'", "direction 7 is neither an input", "nor an output"}},
        {2, {"module 2 'type 3'", "pin 0 'In'", "unknown data type 3"}},
        {3, {"module 3 cannot be run", "the module name is 4194304 bytes long (at most 1024)"}},
        {4, {"module 4 'long list'", "the list is 200000 bytes long (at most 65536)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        Patch patch;
        // ErrorOf yields the message of whatever the lambda raises, and an empty string when it
        // succeeds, as the accepted calls further down show.
        const std::string error = ErrorOf([&] { patch.add(library, c.module); });
        ExpectParts(error, c.parts);
        // Module 3's name is 4194304 bytes, so a message under 1000 bytes proves that only the
        // name's length is reported.
        EXPECT_LT(error.size(), 1000u);  // the huge name is not repeated
        // ModuleDefect judges a module from its info alone, with no Patch involved, and gives a
        // non-empty text for each refused module.
        EXPECT_EQ(sehost::ModuleDefect(library->module(c.module)).empty(), false);
    }
    Patch patch;
    // The plain module 0 starts and runs 32 frames, and all 32 of them are recorded on its pin 1
    // output.
    const int plain = patch.add(library, 0);
    patch.start(44100.0f, 16);
    patch.run(32);
    EXPECT_EQ(patch.audio_output(plain, 1).size(), 32u);
    EXPECT_EQ(sehost::ModuleDefect(library->module(0)), "");
    // Direction 3, a host-interpreted link that the host drives as an input, is not refused.
    sehost::ModuleInfo link = library->module(0);
    link.pins[0].direction = sehost::kDirectionLinkInput;
    EXPECT_EQ(sehost::ModuleDefect(link), "");
}

// With value checks on, a list pin accepts only its entries. A value outside the range (3, -1, 7)
// is refused, and so is a value between entries (1.5); each error lists the entries with their
// names.
TEST(Refusal, ListValueOutsideItsEntriesNamesTheEntries) {
    Patch patch;
    const int id = patch.add(Library(), probe::kProbeModule);
    patch.set_value_checks(true);
    for (double bad : {3.0, -1.0, 1.5, 7.0}) {
        SCOPED_TRACE(bad);
        ExpectParts(ErrorOf([&] { patch.set_value(id, probe::kMode, bad); }),
                    {"set_value on instance 0 'se_test_probe' pin 3 'Mode'", "is not an entry of the list",
                     "0 'Copy', 1 'Sleep', 2 'Delay'"});
    }
    EXPECT_EQ(ErrorOf([&] { patch.set_value(id, probe::kMode, 2.0); }), "");
    patch.start(44100.0f, 64);
    // The check also applies after start, when the value is scheduled for a later clock (10).
    EXPECT_NE(ErrorOf([&] { patch.set_value(id, probe::kMode, 3.0, 10); }), "");
    // A checking host may pass hostile values on purpose; they are stored saturated, never undefined.
    patch.set_value_checks(false);
    patch.set_value(id, probe::kMode, -7.0, 10);
    // 1e12 does not fit an int, so it is stored clamped at 2147483647 instead of overflowing. The
    // negative list value -7 is kept as given.
    patch.set_value(id, probe::kCount, 1e12, 20);
    patch.run(64);
    EXPECT_EQ(patch.value(id, probe::kMode), -7.0);
    EXPECT_EQ(patch.value(id, probe::kCount), 2147483647.0);
}

// A probe whose output is its streamed input, with a note through its MIDI path.
struct Driven {
    // Sets up the same input on each instance: a sawtooth of 97 steps in [0, 1) streamed into the
    // audio input, one MIDI message at clock 70, and a gain change to 2.0 at clock 130. Together
    // these give every recorder audio, MIDI and status output to compare.
    explicit Driven(int32_t block_size = 64) {
        patch.stream_audio(id, probe::kAudioIn, [](uint64_t c) { return static_cast<float>(c % 97) / 97.0f; });
        patch.start(44100.0f, block_size);
        patch.send_midi(id, probe::kMidiIn, 0x00403C90u, 70);
        patch.set_value(id, probe::kGain, 2.0, 130);
    }
    // patch is declared before id, so it is constructed first and id's add call sees a live patch.
    // The constructor body runs after both, so it can use id.
    Patch patch;
    int id = patch.add(Library(), probe::kProbeModule);
};

// The same 300 frames are run three ways: in one go, in two parts with takes between them, and
// with recording off. The outputs of the last two ways are compared against the first.
TEST(Recording, TakesHandOverWhatCameSinceTheLastTakeAndRecordingCanBeOff) {
    Driven whole;
    whole.patch.run(300);

    Driven taken;
    taken.patch.run(100);
    // A take returns what was recorded since the last take and clears it. The 100 samples here
    // plus the 200 from the next take must match the 300 recorded by whole.
    std::vector<float> audio = taken.patch.take_audio_output(taken.id, probe::kAudioOut);
    std::vector<sehost::MidiMessage> midi = taken.patch.take_midi_output(taken.id, probe::kMidiOut);
    std::vector<sehost::StatusReport> statuses = taken.patch.take_status_reports(taken.id, probe::kAudioOut);
    EXPECT_EQ(audio.size(), 100u);
    taken.patch.run(200);
    const std::vector<float> rest = taken.patch.take_audio_output(taken.id, probe::kAudioOut);
    EXPECT_EQ(rest.size(), 200u);
    audio.insert(audio.end(), rest.begin(), rest.end());
    const auto more_midi = taken.patch.take_midi_output(taken.id, probe::kMidiOut);
    midi.insert(midi.end(), more_midi.begin(), more_midi.end());
    const auto more_statuses = taken.patch.take_status_reports(taken.id, probe::kAudioOut);
    statuses.insert(statuses.end(), more_statuses.begin(), more_statuses.end());
    EXPECT_EQ(audio, whole.patch.audio_output(whole.id, probe::kAudioOut));
    EXPECT_EQ(midi, whole.patch.midi_output(whole.id, probe::kMidiOut));
    EXPECT_EQ(statuses, whole.patch.status_reports(whole.id, probe::kAudioOut));
    // Nothing ran since the previous take, so this take is empty.
    EXPECT_TRUE(taken.patch.take_audio_output(taken.id, probe::kAudioOut).empty());

    Driven quiet;  // the host's logs of calls and activity are off unless a checking host turns them on
    quiet.patch.set_record_outputs(false);
    std::vector<sehost::MidiMessage> sunk;
    // With recording off, the sink is the only place MIDI output appears. Each message arrives
    // with its instance, pin and clock as it is produced, and the clock is narrowed to 32 bits to
    // fit MidiMessage.
    quiet.patch.set_midi_sink([&](int instance, int pin, uint64_t clock, uint32_t message) {
        EXPECT_EQ(instance, quiet.id);
        EXPECT_EQ(pin, probe::kMidiOut);
        sunk.push_back({static_cast<uint32_t>(clock), message});
    });
    std::vector<float> hooked;
    std::vector<std::pair<uint64_t, int32_t>> blocks;
    // Called after each block. The output buffer then holds that block's frames, so copying frames
    // samples per call rebuilds the whole output.
    quiet.patch.set_block_hook([&](uint64_t block_clock, int32_t frames) {
        blocks.emplace_back(block_clock, frames);
        const float* out = quiet.patch.buffer(quiet.id, probe::kAudioOut);
        hooked.insert(hooked.end(), out, out + frames);
    });
    quiet.patch.run(300);
    EXPECT_TRUE(quiet.patch.audio_output(quiet.id, probe::kAudioOut).empty());
    EXPECT_TRUE(quiet.patch.midi_output(quiet.id, probe::kMidiOut).empty());
    EXPECT_TRUE(quiet.patch.status_reports(quiet.id, probe::kAudioOut).empty());
    // Neither log is filled, because set_record_calls was never turned on for this patch.
    EXPECT_TRUE(quiet.patch.checks().calls().empty());
    EXPECT_TRUE(quiet.patch.checks().activity().empty());
    EXPECT_EQ(sunk, whole.patch.midi_output(whole.id, probe::kMidiOut));
    EXPECT_EQ(hooked, whole.patch.audio_output(whole.id, probe::kAudioOut));
    // 300 frames in 64-frame blocks: four full blocks starting at 0, 64, 128 and 192 make 256
    // frames, and the last block starts at 256 with the remaining 44.
    EXPECT_EQ(blocks, (std::vector<std::pair<uint64_t, int32_t>>{{0, 64}, {64, 64}, {128, 64}, {192, 64}, {256, 44}}));
}

// Records what every hook saw.
class Recorder : public sehost::HostWatcher {
public:
    // Zero means no cut: the run keeps its end. Otherwise the run is capped at cut frames; for
    // example from 10, to 64 and cut 7 end the run at 17.
    uint64_t cut_run(int, uint64_t from, uint64_t to) override { return cut == 0 ? to : std::min(to, from + cut); }
    // depth rises before each plug-in call and falls after it. A value of 0 once a run is over
    // shows that every before_call had a matching after_call.
    void before_call(int instance, PluginCall call) override {
        ++depth;
        calls.emplace_back(instance, call);
    }
    void after_call(int, PluginCall) override { --depth; }
    // The label buffer is copied at the moment of each callback, so labels[i] names the host call
    // that was in progress when callbacks[i] arrived.
    void on_callback(const sehost::CallbackInfo& call) override {
        callbacks.push_back(call);
        labels.push_back(label);
        if (call.opcode == HC_SLEEP) {
            EXPECT_TRUE(call.in_process);
        }
    }
    // The gain is read from the patch during delivery. This shows whether the new value was stored
    // before the event reached the module; other pins record 0.
    void on_deliver(int instance, uint64_t clock, const SeEvent& event, int pin) override {
        deliveries.push_back(
            {instance, clock, event.event_type, pin, patch && pin == probe::kGain ? patch->value(instance, pin) : 0.0});
    }
    // Reversing the list makes the host announce the pins in reverse order, which later checks can
    // then see in the delivery order.
    void order_announcements(int, std::vector<int>& pins) override { std::reverse(pins.begin(), pins.end()); }
    // The return value tells the host whether to go on after a breach. It stays false unless a
    // test sets survive.
    bool on_breach(const std::string& what) override {
        breaches.push_back(what);
        return survive;
    }

    struct Delivery {
        int instance;
        uint64_t clock;
        int32_t type;
        int pin;
        double gain;
    };
    uint64_t cut = 0;
    bool survive = false;
    int depth = 0;
    Patch* patch = nullptr;
    // Serves as the host's call-label buffer while a test points set_call_label_buffer at it.
    // Zero-filled, so it reads as an empty string until written.
    char label[32] = {};
    std::vector<std::pair<int, PluginCall>> calls;
    std::vector<sehost::CallbackInfo> callbacks;
    std::vector<std::string> labels;
    std::vector<Delivery> deliveries;
    std::vector<std::string> breaches;
};

// Cutting every processing run to at most 7 frames must not change the audio or MIDI. The runs,
// read from the call log, must tile clocks 0 to 500 with no gap or overlap.
TEST(Hooks, CutRunsAnywhereWithoutChangingWhatIsComputed) {
    Driven plain;
    plain.patch.run(500);
    // Locals are destroyed in reverse order, so cut is destroyed first and the recorder is still
    // alive while the patch is torn down.
    Recorder recorder;  // outlives the patch it watches
    Driven cut;
    recorder.cut = 7;
    cut.patch.checks().set_watcher(&recorder);
    cut.patch.checks().set_record_calls(true);
    cut.patch.run(500);
    EXPECT_EQ(cut.patch.audio_output(cut.id, probe::kAudioOut), plain.patch.audio_output(plain.id, probe::kAudioOut));
    EXPECT_EQ(cut.patch.midi_output(cut.id, probe::kMidiOut), plain.patch.midi_output(plain.id, probe::kMidiOut));
    uint64_t covered = 0;
    for (const host_test::ProcessRun& run : host_test::Runs(cut.patch, cut.id)) {
        EXPECT_LE(run.frames, 7);
        EXPECT_EQ(run.clock, covered);
        covered += static_cast<uint64_t>(run.frames);
    }
    EXPECT_EQ(covered, 500u);
    EXPECT_EQ(recorder.depth, 0);
}

TEST(Hooks, SleepIsHonouredOrIgnored) {
    for (bool honour : {true, false}) {
        SCOPED_TRACE(honour);
        Patch patch;
        const int id = patch.add(Library(), probe::kProbeModule);
        patch.set_value(id, probe::kMode, probe::kModeSleep);
        patch.checks().set_honour_sleep(honour);
        patch.start(44100.0f, 64);
        patch.run(64 * 10);
        // Over 10 blocks of 64 frames, an honoured sleep leaves only the first processing call. An
        // ignored sleep gives one call per block.
        EXPECT_EQ(patch.checks().process_calls(id), honour ? 1u : 10u);
        EXPECT_EQ(patch.sleeping(id), honour);
    }
}

TEST(Hooks, WatcherSeesEveryCallEveryCallbackAndEveryDeliveryWithItsLabel) {
    char label[32] = {};
    // The host writes the label of each call into this buffer. For the run it is pointed at the
    // recorder's buffer, so that on_callback can copy it.
    sehost::set_call_label_buffer(label, sizeof label);
    Recorder recorder;
    {
        Patch patch;
        recorder.patch = &patch;
        patch.checks().set_watcher(&recorder);
        patch.checks().set_record_calls(true);
        const int id = patch.add(Library(), probe::kProbeModule);
        patch.start(44100.0f, 64);
        patch.set_value(id, probe::kGain, 0.5, 100);
        sehost::set_call_label_buffer(recorder.label, sizeof recorder.label);
        patch.run(256);
        sehost::set_call_label_buffer(label, sizeof label);

        // Each callback the watcher saw must match the host's call log one for one, in order and
        // opcode, with the instance and audio record it came from.
        EXPECT_EQ(recorder.callbacks.size(), patch.checks().calls().size());
        for (size_t i = 0; i < recorder.callbacks.size() && i < patch.checks().calls().size(); ++i) {
            EXPECT_EQ(recorder.callbacks[i].opcode, patch.checks().calls()[i].opcode);
            EXPECT_EQ(recorder.callbacks[i].instance, id);
            EXPECT_EQ(recorder.callbacks[i].record, patch.checks().audio_record(id));
        }
        // Announced in the watcher's order (reversed pin order), and the value stored before delivery.
        ASSERT_GE(recorder.deliveries.size(), 2u);
        EXPECT_EQ(recorder.deliveries.front().pin, probe::kExtra);
        // The gain set at 240 for clock 100 must be delivered at clock 100, and its delivery must
        // already see 0.5 stored.
        const auto gain = std::find_if(recorder.deliveries.begin(), recorder.deliveries.end(),
                                       [](const Recorder::Delivery& d) { return d.clock == 100; });
        ASSERT_NE(gain, recorder.deliveries.end());
        EXPECT_EQ(gain->pin, probe::kGain);
        EXPECT_EQ(gain->gain, 0.5);
        // Status echoes leave during event delivery, output status reports during processing.
        // Each carries the host clock its 32-bit stamp stands for: the clock the message is recorded at.
        std::vector<uint64_t> stamps;
        for (size_t i = 0; i < recorder.callbacks.size(); ++i) {
            // MIDI sent by the plug-in is sent while it handles events, not while it processes,
            // and its label is "event".
            if (recorder.callbacks[i].opcode == HC_SEND_MIDI) {
                EXPECT_EQ(recorder.labels[i], "event");
                EXPECT_FALSE(recorder.callbacks[i].in_process);
                stamps.push_back(recorder.callbacks[i].stamp);
            }
        }
        std::vector<uint64_t> recorded;
        for (const sehost::MidiMessage& m : patch.midi_output(id, probe::kMidiOut)) {
            recorded.push_back(m.clock);
        }
        // The clock that each callback stamp stands for must equal the clock the message was
        // recorded at, message by message.
        EXPECT_EQ(stamps, recorded);
        // Counts how often before_call saw a given kind of plug-in call.
        const auto in = [&](PluginCall call) {
            return std::count_if(recorder.calls.begin(), recorder.calls.end(),
                                 [&](const std::pair<int, PluginCall>& c) { return c.second == call; });
        };
        EXPECT_EQ(in(PluginCall::MakeModule), 1);
        EXPECT_EQ(in(PluginCall::Open), 1);
        EXPECT_EQ(static_cast<uint64_t>(in(PluginCall::Processing)), patch.checks().process_calls(id));
        // Each event call from the host must have reached on_deliver exactly once.
        EXPECT_EQ(in(PluginCall::Event), static_cast<long>(recorder.deliveries.size()));
        EXPECT_EQ(recorder.depth, 0);
    }
    // After the patch goes out of scope, the last label written is that of the plug-in's closing
    // call.
    EXPECT_STREQ(label, "close");
    char tiny[4];
    sehost::set_call_label_buffer(tiny, sizeof tiny);
    sehost::PluginLibrary::Load(host_test::PluginPath());
    EXPECT_STREQ(tiny, "get");  // enumeration ends with getModuleProperties answering false; cut to fit
    // Clears the registration, so the host no longer holds pointers to this function's local
    // arrays.
    sehost::set_call_label_buffer(nullptr, 0);
}

TEST(Hooks, BreachSurvivedByTheWatcherAnswersZeroAndTheRunGoesOn) {
    Recorder recorder;  // outlives the patch it watches
    Patch patch;
    recorder.survive = true;
    patch.checks().set_watcher(&recorder);
    const int id = patch.add(Library(), probe::kProbeModule);
    patch.start(44100.0f, 64);
    // The host_ptr is saved so it can be restored. A static stands in for the foreign record, so
    // its address stays valid after the function returns.
    void* const own = patch.checks().audio_record(id)->host_ptr;
    static int foreign = 0;
    patch.checks().audio_record(id)->host_ptr = &foreign;
    // The run breaks the contract. Because survive is true, it reports the breach and goes on, and
    // the pointer is restored before the next run.
    patch.run(64);
    patch.checks().audio_record(id)->host_ptr = own;
    ASSERT_FALSE(recorder.breaches.empty());
    EXPECT_NE(recorder.breaches.front().find("not a record this host handed out"), std::string::npos);
    patch.run(64);
    // Both 64-frame runs completed, so the clock reaches 128.
    EXPECT_EQ(patch.clock(), 128u);
}

TEST(Hooks, StartClockShiftsWhatThePlugInSeesAcrossTheWrap) {
    Patch patch;
    patch.checks().set_record_calls(true);
    const int id = patch.add(Library(), probe::kProbeModule);
    // The clocks the plug-in sees are offset by this amount. With 64 frames before the wrap, host
    // clock 100 becomes 36 in 32 bits.
    patch.checks().set_start_clock(0xFFFFFFC0u);
    patch.start(44100.0f, 64);
    patch.set_value(id, probe::kGain, 2.0, 100);  // the plug-in sees clock 36 after the wrap
    patch.run(256);
    const auto echoes = host_test::Echoes(patch, id, probe::kGain);
    // The last echo belongs to the change at 100, and it is recorded at the host clock, not at 36.
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_EQ(echoes.back().clock, 100u);  // recorded in the host's clock
    for (const sehost::Activity& a : patch.checks().activity(id)) {
        if (a.kind == sehost::Activity::Kind::Event) {
            // Each logged event's 32-bit stamp is the host clock plus the offset, wrapped to 32
            // bits.
            EXPECT_EQ(a.event.time_stamp, static_cast<uint32_t>(a.clock + 0xFFFFFFC0u));
        }
    }
    EXPECT_EQ(patch.audio_output(id, probe::kAudioOut)[100], 1.0f);
    // The message is built only when the check fails, that is, when faults is non-empty, so
    // front() has an element.
    EXPECT_TRUE(patch.faults().empty()) << patch.faults().front();
}

TEST(Hooks, ConnectedAnswerAnnounceAndRawProcessing) {
    Patch patch;
    patch.checks().set_record_calls(true);
    const int id = patch.add(Library(), probe::kProbeModule);
    patch.checks().set_pin_connected(id, probe::kAudioIn, true);
    patch.start(44100.0f, 64);
    // Makes the plug-in put HC_IS_PIN_CONNECTED to the host. The answer, as logged, reflects the
    // set_pin_connected above.
    patch.checks().dispatch(id, MD_GUI_NOTIFY, HC_IS_PIN_CONNECTED, probe::kRawHostCall);
    EXPECT_EQ(patch.checks().calls().back().result, 1);
    // Announces streaming on the audio input at clock 10. The run then shows its status echo at
    // that clock.
    patch.checks().announce(id, probe::kAudioIn, ST_STREAMING, 10);
    patch.run(64);
    EXPECT_EQ(host_test::Echoes(patch, id, probe::kAudioIn).back(),
              (sehost::MidiMessage{10, probe::StatusEcho(AudioIndex(probe::kAudioIn), ST_STREAMING, 50)}));
    const uint64_t calls = patch.checks().process_calls(id);
    const size_t logged = patch.checks().activity().size();
    // One processing call for 5 frames, made outside the block loop: the call count rises by one,
    // but the activity log, the block clock and the patch clock stay as they were.
    patch.checks().process_raw(id, 3, 5);
    EXPECT_EQ(patch.checks().process_calls(id), calls + 1);
    EXPECT_EQ(patch.checks().activity().size(), logged);  // outside the block loop: counted, not logged
    EXPECT_EQ(patch.checks().block_clock(), 64u);
    EXPECT_EQ(patch.clock(), 64u);
}

// Only a processing call may ask to sleep: a request from anywhere else is a fault and is not obeyed.
TEST(Hooks, SleepOutsideProcessingIsAFaultAndIgnored) {
    Patch patch;
    const int id = patch.add(Library(), probe::kProbeModule);
    patch.start(44100.0f, 64);
    // HC_SLEEP arrives during a GUI notification rather than a processing call. It is logged as
    // one fault and the instance stays awake.
    patch.checks().dispatch(id, MD_GUI_NOTIFY, HC_SLEEP, probe::kRawHostCall);
    EXPECT_FALSE(patch.sleeping(id));
    ASSERT_EQ(patch.faults().size(), 1u);
    EXPECT_NE(patch.faults().front().find("HC_SLEEP outside a processing call"), std::string::npos);
    patch.run(128);
    // 128 frames give two 64-frame processing calls, which proves the request was not obeyed.
    EXPECT_EQ(patch.checks().process_calls(id), 2u);
}

// A write just outside a buffer the host owns is found, on the side it happened, and reported once.
TEST(Hooks, GuardZonesFindWritesPastEitherEndOfABuffer) {
    Patch patch;
    const int id = patch.add(Library(), probe::kProbeModule);
    patch.start(44100.0f, 64);
    // One clean run shows that the guards report nothing when no write went out of bounds.
    patch.run(64);
    EXPECT_TRUE(patch.checks().check_guards(id).empty());
    for (const bool after_end : {true, false}) {
        SCOPED_TRACE(after_end);
        float* out = patch.buffer(id, probe::kAudioOut);
        // Index 67 lies 3 past the end of the 64-sample buffer, and -1 lies just before its start.
        const ptrdiff_t index = after_end ? 64 + 3 : -1;
        out[index] = 1.0f;  // what an overrunning plug-in would do
        const std::vector<sehost::GuardBreach> breaches = patch.checks().check_guards(id);
        ASSERT_EQ(breaches.size(), 1u);
        EXPECT_EQ(breaches.front().pin, probe::kAudioOut);
        EXPECT_EQ(breaches.front().after_end, after_end);
        // Each check restores the canaries, so the second loop pass starts from intact guards.
        EXPECT_TRUE(patch.checks().check_guards(id).empty());  // the canaries are back
    }
}

// _exit skips stdio flushing at exit, so stderr is flushed by hand or the expected line could be
// lost.
void ExitOnBreach(const char* what) {
    std::fprintf(stderr, "handled: %s\n", what);
    std::fflush(stderr);
    _exit(3);
}

// The child process installs the handler, gives the audio record a foreign host_ptr and runs. The
// handler must take over the report and exit with code 3, printing the expected text.
TEST(ContractBreachHandlerDeathTest, ReplacesTheDefaultReport) {
    ::testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(
        {
            sehost::set_contract_breach_handler(&ExitOnBreach);
            Patch patch;
            const int id = patch.add(Library(), probe::kProbeModule);
            patch.start(44100.0f, 64);
            static int foreign = 0;
            patch.checks().audio_record(id)->host_ptr = &foreign;
            patch.run(64);
        },
        ::testing::ExitedWithCode(3), "handled: audio host callback with host_ptr");
}

// Plug-in-wide state (the glide's rate-derived values) is shared by every object of one load of the file.
TEST(SampleRate, OnePlugInFileRunsAtOneRateAtATime) {
    const std::string glide = std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem";
    const auto library = sehost::PluginLibrary::Load(glide);
    // Two objects for one file must share the one-rate rule. The rule follows the file, not the
    // object.
    const auto again = sehost::PluginLibrary::Load(glide);  // the same load under another object
    {
        Patch first;
        first.add(library, 0);
        first.start(44100.0f, 64);
        Patch same_rate;
        same_rate.add(again, 0);
        EXPECT_EQ(ErrorOf([&] { same_rate.start(44100.0f, 64); }), "");

        Patch other_rate;
        other_rate.add(again, 0);
        // The second rate is refused with the file name and both rates. After the failed start,
        // the patch counts as not started, so run is refused as well.
        ExpectParts(ErrorOf([&] { other_rate.start(96000.0f, 64); }),
                    {"RZ_Glide.sem", "is open at 44100 Hz", "cannot also run at 96000 Hz"});
        EXPECT_NE(ErrorOf([&] { other_rate.run(1); }).find("before start"), std::string::npos);
    }
    Patch later;
    later.add(library, 0);
    // Once every patch of the inner scope is gone, the file may start at another rate.
    EXPECT_EQ(ErrorOf([&] { later.start(96000.0f, 64); }), "");
    // A checking host may open the file at a second rate on purpose.
    Patch checking;
    checking.add(again, 0);
    // With the rule off, 48000 Hz starts even though the file is open at 96000 Hz.
    checking.checks().set_one_rate_per_file(false);
    EXPECT_EQ(ErrorOf([&] { checking.start(48000.0f, 64); }), "");
}

// A `steps` input holds one source per step; consuming them must cost in proportion to their number.
TEST(AudioSources, ManyStepsCostLinearWorkAndFillExactly) {
    sehost::detail::AudioSources sources;
    constexpr uint64_t kSteps = 200000;
    for (uint64_t k = 0; k < kSteps; ++k) {
        sehost::detail::AudioSource s;
        // Step k holds constant k from clock 3k+1 onwards. For example, clocks 7 to 9 give 2.
        s.from = 3 * k + 1;
        s.constant = static_cast<float>(k);
        sources.Add(s);
    }
    std::vector<float> block(64);
    uint64_t checked = 0;
    for (uint64_t start = 0; start < 3 * kSteps + 10; start += block.size()) {
        sources.Fill(block.data(), start, static_cast<uint32_t>(block.size()));
        for (size_t i = 0; i < block.size(); ++i) {
            const uint64_t c = start + i;
            // Clock 0 comes before the first step and reads 0. Any later clock c reads (c - 1) /
            // 3, held at the last step's value 199999 after clock 599998.
            const float expected = c == 0 ? 0.0f : static_cast<float>(std::min<uint64_t>((c - 1) / 3, kSteps - 1));
            if (block[i] != expected) {
                ADD_FAILURE() << "clock " << c << ": " << block[i] << " != " << expected;
                // Stops at the first wrong sample, so a broken fill reports one line instead of
                // hundreds of thousands.
                return;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 3 * kSteps);
    EXPECT_LE(sources.moved(), 2 * kSteps);  // erasing each step from the front would move ~kSteps^2 / 2
    // A source added before later ones (not in clock order) still takes its place.
    sehost::detail::AudioSources few;
    // The sources are added out of clock order: clocks 0 to 4 read 0, clocks 5 to 9 read 2, and
    // clock 10 onwards reads 1.
    few.Add({10, 1.0f, {}, {}});
    few.Add({5, 2.0f, {}, {}});
    float out[12];
    few.Fill(out, 0, 12);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], 2.0f);
    EXPECT_EQ(out[10], 1.0f);
}

// A glide gliding through a stepped melody and a coefficient generator on a swept pitch, with or without
// a module whose open leaves flush-to-zero, denormals-are-zero and rounding upward set, run from a caller
// whose own state rounds towards zero: every output sample as bits, and what the patch's faults say.
struct FpRun {
    std::vector<std::vector<float>> outputs;
    std::vector<std::string> faults;
};

// Builds the glide and the coefficient generator, optionally with the state-changing module 5
// placed before or after them. It runs 6000 frames under a caller state that rounds towards zero
// and returns every output along with the faults.
FpRun RunGlideAndFilter(bool with_changer, bool changer_first) {
    using sehost::detail::FpControl;
    const auto glide_library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem");
    const auto filter_library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_BiQuad_Filter_Coeff.sem");
    const auto odd_library = sehost::PluginLibrary::Load(ODD_MODULES_PLUGIN);
    Patch patch;
    const auto add_changer = [&] {
        if (with_changer) {
            patch.add(odd_library, 5);
        }
    };
    if (changer_first) {
        add_changer();
    }
    const int glide = patch.add(glide_library, 0);
    const int filter = patch.add(filter_library, 0);
    if (!changer_first) {
        add_changer();
    }
    patch.set_value(glide, patch.pin(glide, "Glide System"), 0.0);  // Non-Linear: exponential tails
    patch.stream_audio(glide, patch.pin(glide, "Input"),
                       [](uint64_t clock) { return (clock / 700) % 3 == 0 ? 0.0f : 0.1f * ((clock / 700) % 5); });
    patch.set_value(filter, patch.pin(filter, "Filter Type"), 3.0);
    patch.stream_audio(filter, patch.pin(filter, "Pitch/Freq"),
                       [](uint64_t clock) { return 0.05f + 0.4f * static_cast<float>(clock % 3000) / 3000.0f; });
    patch.set_audio(filter, patch.pin(filter, "Res/Q 0:10"), 0.37f);

    const FpControl caller = [] {
        FpControl c = sehost::detail::HostFpControl();
        c.sse |= 0x6000u;  // round towards zero (MXCSR)
        c.x87 |= 0x0C00u;  // round towards zero (x87)
        return c;
    }();
    // The test process's own state is saved and put back after the run. The caller's state is read
    // just after the run, so it checks what the host left for its caller.
    const FpControl before = sehost::detail::ReadFpControl();
    sehost::detail::WriteFpControl(caller);
    patch.start(44100.0f, 64);
    patch.run(6000);
    const FpControl after = sehost::detail::ReadFpControl();
    sehost::detail::WriteFpControl(before);
    EXPECT_TRUE(after == caller) << "the caller's floating-point state was not put back";

    FpRun run;
    run.outputs.push_back(patch.audio_output(glide, patch.pin(glide, "Glide Out")));
    // Filter outputs 6 to 10 are recorded, along with the glide's output.
    for (int pin = 6; pin <= 10; ++pin) {
        run.outputs.push_back(patch.audio_output(filter, pin));
    }
    run.faults = patch.faults();
    return run;
}

TEST(FloatingPoint, AModuleThatChangesTheStateChangesNoOtherOutputAndIsAFaultNamingTheCall) {
    const FpRun clean = RunGlideAndFilter(false, false);
    EXPECT_TRUE(clean.faults.empty());
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "the changer opened first" : "the changer opened last");
        const FpRun spoiled = RunGlideAndFilter(true, first);
        ASSERT_EQ(spoiled.outputs.size(), clean.outputs.size());
        for (size_t k = 0; k < clean.outputs.size(); ++k) {
            ASSERT_EQ(spoiled.outputs[k].size(), clean.outputs[k].size());
            // Outputs are compared as bytes, so any difference in bits fails, including signed
            // zeros and NaN payloads that == would treat differently.
            EXPECT_EQ(std::memcmp(spoiled.outputs[k].data(), clean.outputs[k].data(),
                                  clean.outputs[k].size() * sizeof(float)),
                      0)
                << "output " << k << " differs";
        }
        // Whether the changer opens first or last, exactly one fault is reported, and it names the
        // module and its open call.
        ASSERT_EQ(spoiled.faults.size(), 1u);
        ExpectParts(spoiled.faults[0], {"'fp changer'", "open left the floating-point control state changed"});
    }
}

// An unwired input holding a constant is written only when its value changes; a caller that writes into
// its buffer between blocks gets it filled again before the module next runs.
TEST(Inputs, ACallersWriteIntoAConstantInputIsOverwrittenByTheNextBlock) {
    const auto glide_library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem");
    Patch patch;
    const int glide = patch.add(glide_library, 0);
    const int rise = patch.pin(glide, "Rise (ms)");
    // Rise is an unwired constant. The 16-frame blocks let the tests below look at exactly one
    // block per run.
    patch.set_audio(glide, rise, 0.25f);
    patch.set_audio(glide, patch.pin(glide, "Input"), 0.5f);
    patch.start(44100.0f, 16);
    patch.run(64);
    float* buffer = patch.buffer(glide, rise);
    // Writes -1 over the buffer, as a caller might.
    std::fill(buffer, buffer + 16, -1.0f);
    // The input change comes at clock 84, after the next block (64 to 79). That block therefore
    // has no change of its own, yet rise is refilled with 0.25.
    patch.set_audio(glide, patch.pin(glide, "Input"), 0.25f, patch.clock() + 20);
    patch.run(16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], 0.25f) << i;
    }
    // A change at present clock plus 3 fills the first 3 samples with the old value and the rest
    // with 0.5. The block after that is all 0.5.
    patch.set_audio(glide, rise, 0.5f, patch.clock() + 3);
    patch.run(16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], i < 3 ? 0.25f : 0.5f) << i;
    }
    patch.run(16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], 0.5f) << i;
    }
}

}  // namespace
