// The audio side of the framework, driven directly with a scripted host: the record, the dispatcher,
// pin creation at open, processing-function changes, events and the audio pin. Built twice, with the
// contract checks in and out; the expectations on checks follow the build.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mock_host.h"
#include "test_modules.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

using framework_test::CheckThrown;
using framework_test::CodeAddress;
using framework_test::kChecks;
using framework_test::MockHost;
using probe::AudioIndex;
using probe::TestProbe;

// Each test below uses this fixture; Fired(), IfChecked() and s_failures come through it, and
// IfChecked() expects the listed checks only in the build with checks compiled in.
class Framework : public framework_test::Checks {};

// The event entry is protected: a derived class may name it, to compare the record's address with it.
struct EventEntryAddress : SEModule_base {
    // Only a class derived from SEModule_base may form a pointer to the protected
    // private_HandleEvent, so this struct exists to take that address and is never instantiated.
    static void* Get() { return CodeAddress(&EventEntryAddress::private_HandleEvent); }
};

// A probe opened against the scripted host, with buffers for its audio pins.
struct OpenProbe {
    // The clock and the buffer start are set to the same sample, so events stamped at that time
    // pass the clock check. The host reports kAudioPinCount pins, and the extra pin gets its own
    // buffer before open asks for it.
    explicit OpenProbe(uint32_t clock = 0) {
        host.clock = clock;
        host.buffer_start = clock;
        host.pin_count = probe::kAudioPinCount;
        host.pin_buffers[AudioIndex(probe::kExtra)] = extra;
        // Open queries the scripted host for the pin count and the buffers, so every host field
        // above must be set before this call.
        module.dispatcher(MD_OPEN, 0, 0, nullptr, 0.0f);
        // These are assigned after open, so the processing function reads and writes the test's
        // own arrays.
        module.m_in = in;
        module.m_out = out;
        // This drops the calls that open made, so each test sees only the host traffic that its
        // own steps cause.
        host.calls.clear();
    }
    // This reaches the event entry the way a host does: through the record's handler pointer, with
    // the record's object. The event is a local copy, so the caller's value stays unchanged.
    void deliver(SeEvent event) {
        reinterpret_cast<SEEventFn>(module.getAeffect()->event_handler_ptr)(module.getAeffect()->object, &event);
    }

    MockHost host;
    float in[64] = {};
    float out[64] = {};
    float extra[64] = {};
    // This is declared after host and the buffers, so they are constructed before the module,
    // which is handed the host's address.
    TestProbe module{&MockHost::Audio, &host};
};

TEST_F(Framework, FreshObjectHasItsRecordAndDefaultsAndHasNotCalledTheHost) {
    MockHost host;
    TestProbe module(&MockHost::Audio, &host);
    const SEMod_struct_base2* record = module.getAeffect();
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    // The first four bytes are the record's magic, and a 32-bit version of 1 follows them. Both
    // are compared byte by byte, so the layout is checked and not just the field values.
    EXPECT_EQ(std::vector<unsigned>(bytes, bytes + 4), (std::vector<unsigned>{0x7B, 0x50, 0x45, 0x53}));
    int32_t version;
    std::memcpy(&version, bytes + 4, 4);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(record->host_ptr, &host);
    EXPECT_EQ(record->object, static_cast<SEModule_base*>(&module));
    EXPECT_EQ(record->reserved1, nullptr);
    // Every reserved word must start null.
    for (void* word : record->reserved2) {
        EXPECT_EQ(word, nullptr);
    }
    EXPECT_EQ(record->dispatcher_ptr, static_cast<SEDispatcherFn>(dispatchEffectClass));
    // Before open, the record points at process_idle. Open replaces this pointer, as the next test
    // shows.
    EXPECT_EQ(record->sub_process_ptr, CodeAddress(&SEModule_base::process_idle));
    EXPECT_EQ(record->event_handler_ptr, EventEntryAddress::Get());
    // These are the defaults until MD_SET_SAMPLERATE or MD_SET_BLOCKSIZE arrives.
    EXPECT_EQ(module.getSampleRate(), 44100.0f);
    EXPECT_EQ(module.getBlockSize(), 1024);
    // Construction alone makes no host call.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Framework, NullHostCallbackAnswersZeroAndOpenMakesNoPins) {
    TestProbe module(nullptr, nullptr);
    // With no callback, CallHost answers 0. That makes the pin count 0, so open builds no pin
    // array.
    EXPECT_EQ(module.CallHost(HC_GET_PIN_COUNT), 0);
    EXPECT_EQ(module.SampleClock(), 0u);
    module.dispatcher(MD_OPEN, 0, 0, nullptr, 0.0f);
    // The processing function is installed in the record even though nobody hears of it.
    EXPECT_EQ(module.getAeffect()->sub_process_ptr, CodeAddress(&TestProbe::sub_process_copy));
    // With no pins, getPin(0) returns null. In the checked build it also reports "m_pins != 0",
    // which the next line expects.
    EXPECT_EQ(module.getPin(0), nullptr);
    EXPECT_EQ(Fired(), IfChecked({"m_pins != 0"}));
}

TEST_F(Framework, UnlistedAndRefusedDispatcherOpcodesAnswerZeroAndChangeNothing) {
    struct Case {
        int32_t opcode;
        std::vector<std::string> checks;  // with checks built in
    };
    // Opcodes 7 and 10 are refused and report the condition "false" where checks are built in. The
    // others are simply not handled. Every one of them must answer 0.
    const Case cases[] = {{4, {}},  {5, {}},  {7, {"false"}}, {9, {}}, {10, {"false"}},
                          {11, {}}, {14, {}}, {-1, {}},       {99, {}}};
    OpenProbe p;
    for (const Case& c : cases) {
        SEMod_struct_base2 before;
        // The whole record is copied bytewise, so any write by the dispatcher to any field shows
        // up in the memcmp below.
        std::memcpy(&before, p.module.getAeffect(), sizeof before);
        // The call goes through the record's dispatcher pointer with index 3, value 4 and opt 1.0,
        // which is the path a host takes.
        EXPECT_EQ(p.module.getAeffect()->dispatcher_ptr(p.module.getAeffect(), c.opcode, 3, 4, nullptr, 1.0f), 0)
            << c.opcode;
        EXPECT_EQ(std::memcmp(&before, p.module.getAeffect(), sizeof before), 0) << c.opcode;
        EXPECT_EQ(Fired(), IfChecked(c.checks)) << c.opcode;
    }
    // None of these opcodes reaches the host or the probe's log.
    EXPECT_TRUE(p.host.calls.empty());
    EXPECT_TRUE(p.module.m_log.empty());
}

TEST_F(Framework, RefusedOpcodeReportsTheFrameworkUnit) {
    OpenProbe p;
    // Opcode 7 is one of the refused ones. Its report names the framework unit as the source and
    // carries a positive line.
    p.module.dispatcher(7, 0, 0, nullptr, 0.0f);
    if (kChecks) {
        ASSERT_EQ(s_failures.size(), 1u);
        EXPECT_EQ(s_failures[0].source, "se_sdk2/SEModule_base");
        EXPECT_GT(s_failures[0].line, 0);
    } else {
        EXPECT_TRUE(s_failures.empty());
    }
}

TEST_F(Framework, ResumeAndGuiNotifyPassTheirArgumentsInTheirOrder) {
    OpenProbe p;
    int payload = 0;
    EXPECT_EQ(p.module.dispatcher(MD_RESUME, 0, 0, nullptr, 0.0f), 0);
    // A resume with index 0 appends only -1 to the log.
    EXPECT_EQ(p.module.m_log, (std::vector<int32_t>{-1}));
    // A resume with index 3 appends -1 and then 3, which gives {-1, -1, 3}.
    EXPECT_EQ(p.module.dispatcher(MD_RESUME, 3, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(p.module.m_log, (std::vector<int32_t>{-1, -1, 3}));
    // The GUI notification arrives swapped: slot 0 receives the value (9), slot 1 receives the
    // index (5), and the pointer passes through unchanged.
    EXPECT_EQ(p.module.dispatcher(MD_GUI_NOTIFY, 5, 9, &payload, 0.0f), 0);
    EXPECT_EQ(p.module.m_gui_notify[0], 9);
    EXPECT_EQ(p.module.m_gui_notify[1], 5);
    EXPECT_EQ(p.module.m_gui_notify_data, &payload);
    // The sample rate comes from the float argument and the block size from the value argument.
    EXPECT_EQ(p.module.dispatcher(MD_SET_SAMPLERATE, 0, 0, nullptr, 48000.0f), 0);
    EXPECT_EQ(p.module.dispatcher(MD_SET_BLOCKSIZE, 0, 96, nullptr, 0.0f), 0);
    EXPECT_EQ(p.module.getSampleRate(), 48000.0f);
    EXPECT_EQ(p.module.getBlockSize(), 96);
}

TEST_F(Framework, CloseRunsCloseThenDeletesTheObject) {
    MockHost host;
    auto* record =
        static_cast<SEMod_struct_base2*>(makeModule(probe::kProbeModule, SE_KIND_AUDIO, &MockHost::Audio, &host));
    ASSERT_NE(record, nullptr);
    // The counter is static and shared by every test, so the test compares against its value just
    // before the close.
    const int destroyed = TestProbe::s_destroyed;
    // MD_CLOSE answers 1 and destroys the object. The record must not be touched after this call.
    EXPECT_EQ(record->dispatcher_ptr(record, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(TestProbe::s_destroyed, destroyed + 1);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Framework, ExportsAnswerOnlyWhatThePlugInHolds) {
    SEModuleProperties properties{};
    // Index kSinkModule is described, and index 2 is not.
    EXPECT_TRUE(getModuleProperties(probe::kSinkModule, &properties));
    EXPECT_STREQ(properties.name, "se_test_sink");
    EXPECT_FALSE(getModuleProperties(2, &properties));
    MockHost host;
    // An unknown kind (3), a GUI request for the sink (which has no GUI) and an unknown index each
    // yield null.
    EXPECT_EQ(makeModule(probe::kProbeModule, 3, &MockHost::Audio, &host), nullptr);
    EXPECT_EQ(makeModule(probe::kSinkModule, SE_KIND_GUI, &MockHost::Audio, &host), nullptr);
    EXPECT_EQ(makeModule(2, SE_KIND_AUDIO, &MockHost::Audio, &host), nullptr);
}

// A module whose pin table is given by the test. Members live in `slots`, one word per pin.
struct PinRow {
    int32_t datatype;
    int32_t flags;
    bool member;
    int32_t direction;
};
// This builds an input audio-sample pin backed by a member slot, with optional extra flags.
constexpr PinRow Audio(int32_t flags = 0) { return PinRow{DT_FSAMPLE, flags, true, DR_IN}; }

// Answers the pin description from m_rows and records every index it is asked in m_asked. This
// lets tests see exactly how open walks the description.
class TableModule : public SEModule_base {
public:
    TableModule(MockHost& host, std::vector<PinRow> rows)
        : SEModule_base(&MockHost::Audio, &host), m_rows(std::move(rows)), m_slots(m_rows.size(), 0) {}

    bool getPinProperties(int32_t index, SEPinProperties* properties) override {
        // The index is recorded before the range test, so the query that ends the description (the
        // one answering false) also appears in m_asked.
        m_asked.push_back(index);
        // A negative index or one past the last row answers false, which is how the description
        // ends.
        if (index < 0 || index >= static_cast<int32_t>(m_rows.size())) {
            return false;
        }
        const PinRow& row = m_rows[static_cast<size_t>(index)];
        properties->name = "pin";
        properties->datatype = row.datatype;
        properties->direction = row.direction;
        properties->flags = row.flags;
        // Rows without a member leave variable_address untouched.
        if (row.member) {
            properties->variable_address = &m_slots[static_cast<size_t>(index)];
        }
        return true;
    }
    // This exposes the protected m_pins, so tests can inspect the array that open built.
    SEPin* pins() const { return m_pins; }

    std::vector<PinRow> m_rows;
    // There is one word per row, and the vector is sized once in the constructor. Its addresses
    // therefore stay valid for the module's lifetime.
    std::vector<intptr_t> m_slots;
    std::vector<int32_t> m_asked;
};

TEST_F(Framework, OpenNumbersPinsThatGetAudioSideObjects) {
    // The sentinel values for Binding::variable are -1 and -2, so they cannot collide with a slot
    // index, which is never negative.
    constexpr int kInner = -1;  // the pin's own word
    constexpr int kNone = -2;   // no storage
    struct Binding {
        int32_t datatype;
        int variable;  // index of the module slot, kInner or kNone
    };
    struct Case {
        const char* name;
        std::vector<PinRow> pins;
        int32_t count;
        std::vector<int32_t> asked;
        std::vector<Binding> bound;
        std::vector<int32_t> buffer_requests;
    };
    // In the first case, rows 0 to 2 are described, row 3 answers false, and row 2 is asked once
    // more. The GUI-only row 1 gets no pin, so pin 1 binds to slot 2. In the auto-repeat case the
    // host wants 5 pins, so the last row is copied into pins 2, 3 and 4. Each copy keeps the
    // buffer address in its own word, fetched with HC_GET_PIN_BUFFER for its index.
    const Case cases[] = {
        {"GUI-only pin skipped",
         {Audio(), {DT_FLOAT, IO_UI_COMMUNICATION, true, DR_IN}, Audio()},
         2,
         {0, 1, 2, 3, 2},
         {{DT_FSAMPLE, 0}, {DT_FSAMPLE, 2}},
         {}},
        {"IO_UI_SHARED pin counted",
         {Audio(), {DT_FLOAT, IO_UI_COMMUNICATION | IO_UI_SHARED, true, DR_IN}, Audio()},
         3,
         {0, 1, 2, 3, 2},
         {{DT_FSAMPLE, 0}, {DT_FLOAT, 1}, {DT_FSAMPLE, 2}},
         {}},
        {"IO_AUTO_REPEAT copies get host buffers",
         {Audio(), Audio(IO_AUTO_REPEAT)},
         5,
         {0, 1, 2, 1},
         {{DT_FSAMPLE, 0}, {DT_FSAMPLE, 1}, {DT_FSAMPLE, kInner}, {DT_FSAMPLE, kInner}, {DT_FSAMPLE, kInner}},
         {2, 3, 4}},
        {"IO_AUTO_REPEAT MIDI copies have no storage",
         {{DT_MIDI, IO_AUTO_REPEAT, false, DR_IN}},
         3,
         {0, 1, 0},
         {{DT_MIDI, kNone}, {DT_MIDI, kNone}, {DT_MIDI, kNone}},
         {}},
        {"IO_AUTO_REPEAT on a GUI-only last pin repeats nothing",
         {Audio(), {DT_FLOAT, IO_UI_COMMUNICATION | IO_AUTO_REPEAT, true, DR_IN}},
         3,
         {0, 1, 2, 1},
         {{DT_FSAMPLE, 0}},
         {}},
        {"host count below the description", {Audio(), Audio()}, 1, {0, 1, 0}, {{DT_FSAMPLE, 0}}, {}},
        {"host count zero", {Audio()}, 0, {0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockHost host;
        host.pin_count = c.count;
        // There are eight 4-float buffers, one per possible pin index, so a buffer address tells
        // which pin index it was requested for.
        float buffers[8][4] = {};
        for (int32_t i = 0; i < 8; ++i) {
            host.pin_buffers[i] = buffers[i];
        }
        TableModule module(host, c.pins);
        module.dispatcher(MD_OPEN, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(module.m_asked, c.asked);
        // A pin array exists exactly when the host count is positive.
        ASSERT_EQ(module.pins() == nullptr, c.count <= 0);

        std::vector<int32_t> requests;
        for (const framework_test::HostCallRecord& call : host.calls) {
            if (call.opcode == HC_GET_PIN_BUFFER) {
                requests.push_back(call.index);
            }
        }
        EXPECT_EQ(requests, c.buffer_requests);
        // The pin count is the first thing open asks the host.
        EXPECT_EQ(host.calls.front().opcode, HC_GET_PIN_COUNT);

        for (size_t k = 0; k < c.bound.size(); ++k) {
            const SEPin& pin = module.pins()[k];
            EXPECT_EQ(pin.getModule(), &module) << k;
            EXPECT_EQ(pin.getPlugIndex(), static_cast<int32_t>(k));
            EXPECT_EQ(pin.getDatatype(), c.bound[k].datatype) << k;
            EXPECT_EQ(pin.getStatus(), ST_STOPPED);
            const int variable = c.bound[k].variable;
            // Only auto-repeated copies use their own storage. Ordinary rows point at the module's
            // slot, and MIDI copies point nowhere.
            EXPECT_EQ(pin.usesOwnStorage(), variable == kInner) << k;
            if (variable == kInner) {
                // The pin's own word holds the buffer address the host gave.
                EXPECT_EQ(*static_cast<float* const*>(pin.getVariablePtr()), buffers[k]) << k;
            } else {
                // A slot index expects that slot's address. kNone expects null.
                const void* expected =
                    variable >= 0 ? static_cast<const void*>(&module.m_slots[static_cast<size_t>(variable)]) : nullptr;
                EXPECT_EQ(pin.getVariablePtr(), expected) << k;
            }
        }
        // Entries past the bound ones exist in the array but were never initialised with a module.
        for (int32_t k = static_cast<int32_t>(c.bound.size()); k < c.count; ++k) {
            EXPECT_EQ(module.pins()[k].getModule(), nullptr) << "pin " << k << " stays unbound";
        }
    }
}

TEST_F(Framework, PatchStoreOnAnInputNeedsPrivateOrGuiFlag) {
    // This is the checked expression exactly as the report spells it, including its spacing,
    // because Fired() compares the text.
    const std::string condition =
        "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 "
        "|| ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) "
        "!= 0";
    struct Case {
        int32_t direction;
        int32_t flags;
        bool fails;
    };
    // Only a patch-store input without IO_PRIVATE or IO_UI_COMMUNICATION fires. IO_UI_SHARED alone
    // does not exempt a pin, but without IO_PATCH_STORE nothing is checked.
    const Case cases[] = {
        {DR_IN, IO_PATCH_STORE, true},
        {3, IO_PATCH_STORE, true},  // any direction but DR_OUT counts as an input
        {DR_IN, IO_PATCH_STORE | IO_PRIVATE, false},
        {DR_IN, IO_PATCH_STORE | IO_UI_COMMUNICATION, false},
        {DR_OUT, IO_PATCH_STORE, false},
        {DR_IN, 0, false},
        {DR_IN, IO_PRIVATE | IO_UI_SHARED, false},
    };
    for (const Case& c : cases) {
        MockHost host;
        TableModule module(host, {PinRow{DT_FLOAT, c.flags, true, c.direction}});
        SEPinProperties properties{};
        // The call still answers 1 and passes the flags through unchanged when the check fires, so
        // the condition is reported, not refused.
        EXPECT_EQ(module.dispatcher(MD_GET_PIN_PROPERTIES, 0, 0, &properties, 0.0f), 1);
        EXPECT_EQ(properties.flags, c.flags);
        EXPECT_EQ(Fired(), IfChecked(c.fails ? std::vector<std::string>{condition} : std::vector<std::string>{}))
            << "direction " << c.direction << " flags 0x" << std::hex << c.flags;
    }
    MockHost host;
    TableModule module(host, {});
    SEPinProperties properties{};
    // With an empty table, index 0 answers false, the dispatcher answers 0 and no check fires.
    EXPECT_EQ(module.dispatcher(MD_GET_PIN_PROPERTIES, 0, 0, &properties, 0.0f), 0);
    EXPECT_TRUE(Fired().empty());
}

TEST_F(Framework, SetSubProcessTellsTheHostOnlyOfARealChangeAfterUpdatingTheRecord) {
    OpenProbe p;
    // Open already installed this function, so there is no host call.
    p.module.setSubProcess(&TestProbe::sub_process_copy);  // installed by open
    EXPECT_TRUE(p.host.calls.empty());
    p.module.setSubProcess(&TestProbe::sub_process_sleep);
    // A real change makes exactly one HC_PROCESS_CHANGED call. The host's record of that call
    // already holds the new function.
    ASSERT_EQ(p.host.opcodes(), (std::vector<int32_t>{HC_PROCESS_CHANGED}));
    EXPECT_EQ(p.host.calls[0].sub_process_ptr, CodeAddress(&TestProbe::sub_process_sleep));
    EXPECT_EQ(p.module.getAeffect()->sub_process_ptr, CodeAddress(&TestProbe::sub_process_sleep));
    // Installing the same function again is not a change, so the count stays at 1.
    p.module.setSubProcess(&TestProbe::sub_process_sleep);
    EXPECT_EQ(p.host.calls.size(), 1u);
}

TEST_F(Framework, ProcessInfoDescribesTheStoredReferenceOfTheLastObjectAsked) {
    OpenProbe first;
    OpenProbe second;
    second.module.setSubProcess(&TestProbe::sub_process_sleep);
    // The answer is a pointer to an SEProcessInfo, returned through the dispatcher's integer
    // result.
    const auto* info =
        reinterpret_cast<const SEProcessInfo*>(first.module.dispatcher(MD_GET_PROCESS_INFO, 0, 0, nullptr, 0.0f));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->one, 1);
    EXPECT_EQ(info->reference_bytes, static_cast<int32_t>(sizeof(process_function_ptr)));
    EXPECT_EQ(info->form, SE_REFERENCE_FORM_MEMBER);
    // The reference holds a member-function pointer as two words: the code address and an object
    // adjustment that is zero here.
    void* words[2];
    std::memcpy(words, info->reference, sizeof words);
    EXPECT_EQ(words[0], CodeAddress(&TestProbe::sub_process_copy));
    EXPECT_EQ(words[1], nullptr);  // object adjustment

    const auto* again =
        reinterpret_cast<const SEProcessInfo*>(second.module.dispatcher(MD_GET_PROCESS_INFO, 0, 0, nullptr, 0.0f));
    EXPECT_EQ(again, info);
    const auto* reference = static_cast<const char*>(info->reference);
    const auto* object = reinterpret_cast<const char*>(&second.module);
    EXPECT_TRUE(reference >= object && reference < object + sizeof second.module);
    std::memcpy(words, info->reference, sizeof words);
    EXPECT_EQ(words[0], CodeAddress(&TestProbe::sub_process_sleep));
    EXPECT_EQ(words[0], second.module.getAeffect()->sub_process_ptr);
}

TEST_F(Framework, ProcessingFunctionIsCalledThroughTheRecordAsAPlainFunction) {
    OpenProbe p;
    for (int i = 0; i < 8; ++i) {
        p.in[i] = static_cast<float>(i);
        p.extra[i] = 0.5f;
    }
    p.module.m_gain = 2.0f;
    SEMod_struct_base2* record = p.module.getAeffect();
    // The plain function is called with the object, start 2 and count 3. Each output is in*gain +
    // extra: out[2]=2*2+0.5=4.5, out[3]=6.5, out[4]=8.5. out[0], out[1] and out[5] stay 0.
    reinterpret_cast<SEProcessFn>(record->sub_process_ptr)(record->object, 2, 3);
    EXPECT_EQ(std::vector<float>(p.out, p.out + 6), (std::vector<float>{0.0f, 0.0f, 4.5f, 6.5f, 8.5f, 0.0f}));
}

TEST_F(Framework, PinStatusEventSetsTheStatusAndCallsOnPlugStateChange) {
    struct Case {
        int32_t state;
        int32_t seen;   // status that OnPlugStateChange read
        int32_t after;  // status the pin keeps
    };
    // A one-off status is visible to OnPlugStateChange (seen 1), but afterwards the pin is left at
    // the stopped value 0. A streaming status stays.
    const Case cases[] = {{ST_STREAMING, 2, 2}, {ST_ONE_OFF, 1, 0}, {ST_STOPPED, 0, 0}};
    for (const Case& c : cases) {
        // The clock is 500 to match the event's time stamp, so the clock check stays quiet.
        OpenProbe p(500);
        p.module.m_mode = probe::kModeCopy;
        // ptr_value carries the pin index, 3 here.
        p.deliver(SeEvent(500, EV_PIN_STATUS, c.state, 0, reinterpret_cast<void*>(3)));
        ASSERT_EQ(p.module.m_state_log.size(), 1u);
        EXPECT_EQ(p.module.m_state_log[0].pin, 3);
        EXPECT_EQ(p.module.m_state_log[0].state, c.seen);
        EXPECT_EQ(p.module.getPin(3)->getStatus(), c.after);
        EXPECT_TRUE(Fired().empty());
    }
}

TEST_F(Framework, EventOffTheClockIsReportedAndStillDecoded) {
    OpenProbe p(100);
    // Time stamp 99 against clock 100 is one sample off. The check fires where built in, but the
    // event is still decoded, so the state log gains an entry.
    p.deliver(SeEvent(99, EV_PIN_STATUS, ST_ONE_OFF, 0, reinterpret_cast<void*>(AudioIndex(probe::kFlag))));
    EXPECT_EQ(Fired(), IfChecked({"e->time_stamp == SampleClock()"}));
    EXPECT_EQ(p.module.m_state_log.size(), 1u);
    p.deliver(SeEvent(100, EV_PIN_STATUS, ST_ONE_OFF, 0, reinterpret_cast<void*>(AudioIndex(probe::kFlag))));
    EXPECT_TRUE(Fired().empty());
}

TEST_F(Framework, MidiEventReachesOnMidiDataWithTheLow16BitsAsPin) {
    OpenProbe p(40);
    // int_value2 is 0x10001, but only its low 16 bits (1) become the pin index. int_value1 is
    // passed as the message.
    p.deliver(SeEvent(40, EV_MIDI, 0x403C81, 0x10001, nullptr));
    ASSERT_EQ(p.module.m_midi_log.size(), 1u);
    EXPECT_EQ(p.module.m_midi_log[0].time_stamp, 40u);
    EXPECT_EQ(p.module.m_midi_log[0].message, 0x403C81u);
    EXPECT_EQ(p.module.m_midi_log[0].pin_index, 1);
}

TEST_F(Framework, UnknownEventTypesAreIgnored) {
    // A fresh probe per type keeps state from leaking between cases.
    for (int32_t type : {1, 6, 7, 20, 22, -1}) {
        OpenProbe p(10);
        p.deliver(SeEvent(10, type, 1, 1, reinterpret_cast<void*>(1)));
        EXPECT_TRUE(p.module.m_state_log.empty()) << type;
        EXPECT_TRUE(p.module.m_midi_log.empty()) << type;
        EXPECT_EQ(p.module.m_delayed_calls, 0) << type;
        // The only host call allowed is the sample-clock query made by the clock check in the
        // checked build.
        for (int32_t opcode : p.host.opcodes()) {
            EXPECT_EQ(opcode, HC_GET_SAMPLE_CLOCK) << type;  // the clock check, where built in
        }
        EXPECT_TRUE(Fired().empty());
    }
}

TEST_F(Framework, RunDelayedQueuesOneEventThatCallsTheFunctionOnce) {
    OpenProbe p(200);
    // The function is queued for sample 250 while the clock stands at 200.
    p.module.RunDelayed(250, &TestProbe::OnDelayed);
    ASSERT_EQ(p.host.queued.size(), 1u);
    const SeEvent event = p.host.queued[0];
    EXPECT_EQ(event.time_stamp, 250u);
    EXPECT_EQ(event.event_type, EV_RUN_DELAYED);
    EXPECT_EQ(event.int_value1, 0);
    EXPECT_EQ(event.int_value2, 0);
    // The event carries the function's code address in ptr_value, with both integers zero and no
    // next event.
    EXPECT_EQ(event.ptr_value, CodeAddress(&TestProbe::OnDelayed));
    EXPECT_EQ(event.next, nullptr);
    const framework_test::HostCallRecord& call = p.host.calls.back();
    EXPECT_EQ(call.opcode, HC_QUEUE_EVENT);
    EXPECT_EQ(call.index, 0);
    EXPECT_EQ(call.value, 0);
    EXPECT_EQ(call.opt, 0.0f);

    // The clock is moved to the event's time stamp before delivery, so the clock check stays
    // quiet.
    p.host.clock = 250;
    p.deliver(event);
    EXPECT_EQ(p.module.m_delayed_calls, 1);
    EXPECT_TRUE(Fired().empty());
}

TEST_F(Framework, RunDelayedWithAVirtualFunctionReachesTheOverride) {
    MockHost host;
    probe::TestProbeDerived module(&MockHost::Audio, &host);
    // A pointer to the virtual base function is queued, yet delivery reaches TestProbeDerived's
    // override and not the base body.
    module.RunDelayed(0, &TestProbe::OnDelayedVirtual);
    ASSERT_EQ(host.queued.size(), 1u);
    SeEvent event = host.queued[0];
    reinterpret_cast<SEEventFn>(module.getAeffect()->event_handler_ptr)(module.getAeffect()->object, &event);
    EXPECT_EQ(module.m_derived_delayed_calls, 1);
    EXPECT_EQ(module.m_virtual_delayed_calls, 0);
}

TEST_F(Framework, EventsAndMidiMayNotBeQueuedInThePast) {
    OpenProbe p(1000);
    // Both calls at the current clock (1000) are accepted quietly.
    p.module.AddEvent(1000, EV_MIDI, 1, 2, nullptr);
    p.module.getPin(AudioIndex(probe::kMidiOut))->TransmitMIDI(1000, 0x90);
    EXPECT_TRUE(Fired().empty());
    // At 999, each call fires its own check in the checked build, but the event is still queued
    // and the MIDI is still sent.
    p.module.AddEvent(999, EV_MIDI, 1, 2, nullptr);
    p.module.getPin(AudioIndex(probe::kMidiOut))->TransmitMIDI(999, 0x90);
    EXPECT_EQ(Fired(), IfChecked({"p_time_stamp >= SampleClock()", "sampleclock >= m_module->SampleClock()"}));
    // Queued and sent all the same.
    EXPECT_EQ(p.host.queued.size(), 2u);
    std::vector<int32_t> sent;
    for (const framework_test::HostCallRecord& call : p.host.calls) {
        if (call.opcode == HC_SEND_MIDI) {
            EXPECT_EQ(call.index, AudioIndex(probe::kMidiOut));
            EXPECT_EQ(call.value, 0x90);
            // HC_SEND_MIDI carries the time stamp in ptr, so the two sends read back as 1000 and
            // 999.
            sent.push_back(static_cast<int32_t>(reinterpret_cast<uintptr_t>(call.ptr)));
        }
    }
    EXPECT_EQ(sent, (std::vector<int32_t>{1000, 999}));
}

TEST_F(Framework, PinRequestsCarryThePinIndex) {
    OpenProbe p(1000);
    // The buffer started at 960 and the clock is 1000, so getValue reads offset 40. in[40] holds
    // 40.0.
    p.host.buffer_start = 960;
    p.host.connected = 1;
    for (int i = 0; i < 64; ++i) {
        p.in[i] = static_cast<float>(i);
    }
    SEPin* pin = p.module.getPin(3);
    pin->TransmitStatusChange(5000, ST_STREAMING);
    EXPECT_TRUE(pin->IsConnected());
    EXPECT_EQ(p.module.getPin(AudioIndex(probe::kAudioIn))->getValue(), 40.0f);
    ASSERT_EQ(p.host.opcodes(),
              (std::vector<int32_t>{HC_SET_PIN_STATUS, HC_IS_PIN_CONNECTED, HC_GET_BUFFER_START, HC_GET_SAMPLE_CLOCK}));
    EXPECT_EQ(p.host.calls[0].index, 3);
    EXPECT_EQ(p.host.calls[0].value, ST_STREAMING);
    // TransmitStatusChange sends the pin index, the status in value and the time stamp in ptr.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.host.calls[0].ptr), 5000u);
    EXPECT_EQ(p.host.calls[1].index, 3);
    EXPECT_EQ(p.host.calls[2].index, AudioIndex(probe::kAudioIn));
    // MIDI pins hold no value.
    EXPECT_EQ(p.module.getPin(AudioIndex(probe::kMidiIn))->getVariablePtr(), nullptr);
}

TEST_F(Framework, GetValueOnAValuePinIsReported) {
    if (!kChecks) {
        GTEST_SKIP() << "without checks the read goes through the float as if it were a buffer address";
    }
    OpenProbe p;
    // The throwing handler turns the report into an exception, so the read stops at the check.
    se_sdk2::SetCheckHandler(&framework_test::ThrowingHandler);
    try {
        p.module.getPin(AudioIndex(probe::kGain))->getValue();
        ADD_FAILURE() << "no check fired";
    } catch (const CheckThrown& thrown) {
        EXPECT_EQ(thrown.condition, "m_datatype == DT_FSAMPLE");
        EXPECT_EQ(thrown.source, "se_sdk2/SEPin");
    }
}

}  // namespace

namespace {

// A pin row and the member bound to it must agree on the data type: the record is filled either way,
// and where checks are built in a disagreement is reported.
TEST_F(Framework, PinRowAndBoundMemberMustAgreeOnTheDataType) {
    // The test runs in both builds. Mismatches are reported only where checks are built in, and
    // the properties are filled in either case.
    int16_t mode = 0;
    float level = 0.0f;
    struct Case {
        SEPinDescription row;
        se_sdk2::PinMember member;
        std::vector<std::string> checks;  // with checks built in
    };
    const Case cases[] = {
        {{"Mode", DR_IN, DT_ENUM, "0", "A,B", 0}, se_sdk2::Member<DT_ENUM>(mode), {}},
        {{"Level", DR_IN, DT_FLOAT, "0", nullptr, 0}, se_sdk2::Member<DT_FLOAT>(level), {}},
        {{"Mode", DR_IN, DT_FLOAT, "0", nullptr, 0},
         se_sdk2::Member<DT_ENUM>(mode),
         {"member.datatype == row.datatype"}},
        {{"Level", DR_IN, DT_INT, "0", nullptr, 0},
         se_sdk2::Member<DT_FLOAT>(level),
         {"member.datatype == row.datatype"}},
    };
    for (const Case& c : cases) {
        SEPinProperties properties{};
        // The address comes from the member; the data type and name come from the row, even when
        // the two disagree.
        FillPinProperties(c.row, c.member, &properties);
        EXPECT_EQ(properties.variable_address, c.member.address) << c.row.name;
        EXPECT_EQ(properties.datatype, c.row.datatype) << c.row.name;
        EXPECT_STREQ(properties.name, c.row.name);
        EXPECT_EQ(Fired(), IfChecked(c.checks)) << c.row.name;
    }
}

// getPin before the pins exist: the default report says what the module must do instead.
TEST_F(Framework, GetPinBeforeOpenReportsWhatToDo) {
    TestProbe module(nullptr, nullptr);
    // Passing null installs the default report. The returned handler is kept, so it can be put
    // back after stderr is captured.
    const se_sdk2::CheckHandler installed = se_sdk2::SetCheckHandler(nullptr);
    ::testing::internal::CaptureStderr();
    module.getPin(0);
    const std::string report = ::testing::internal::GetCapturedStderr();
    se_sdk2::SetCheckHandler(installed);
    if (kChecks) {
        EXPECT_NE(report.find("se_sdk2/SEModule_base("), std::string::npos) << report;
        EXPECT_NE(report.find("check failed: m_pins != 0 (no pins yet: call SEModule_base::open() first"),
                  std::string::npos)
            << report;
    } else {
        EXPECT_EQ(report, "");
    }
}

}  // namespace
