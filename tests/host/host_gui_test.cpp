// The reference host's GUI side: pin values held by the host, notifications along GUI wires delivered
// after the outermost call returns, texts, extra data, capture and idle.
#include <gtest/gtest.h>

#include <tuple>

#include "host_support.h"

namespace {

using host_test::Library;
using sehost::HostCall;
using sehost::Patch;
using sehost::PinValue;

// GUI calls as (instance, opcode, index, value), in the order they arrived.
using GuiCall = std::tuple<int, int32_t, int32_t, int32_t>;

// Keeps only the logged calls whose gui flag is set, in the order they were logged, so the
// expectations below see no audio-side traffic.
std::vector<GuiCall> GuiCalls(const Patch& patch) {
    std::vector<GuiCall> calls;
    for (const HostCall& call : patch.checks().calls()) {
        if (call.gui) {
            calls.emplace_back(call.instance, call.opcode, call.index, call.value);
        }
    }
    return calls;
}

// Two probe instances, each with its GUI object (the third argument of add). Members are
// initialised in declaration order, so m_patch must stay above m_a and m_b. m_a's initialiser
// turns call recording on before either instance is added, so both instances appear in the logs.
class TwoPanels : public ::testing::Test {
protected:
    Patch m_patch;
    int m_a = host_test::Logged(m_patch).add(Library(), probe::kProbeModule, true);
    int m_b = m_patch.add(Library(), probe::kProbeModule, true);
};

// Start fills each pin from its declared default, typed by its data type. Panel, a float with
// default 0.25, holds 0.25 and the matching text. Shared, an int with no default, holds 0.
TEST_F(TwoPanels, PinsStartWithTheirDefaultsByDataType) {
    m_patch.start();
    const PinValue panel = m_patch.gui_value(m_a, probe::kPanel);
    EXPECT_EQ(panel.kind, PinValue::Kind::Float);
    EXPECT_EQ(panel.f, 0.25f);
    EXPECT_EQ(panel.text, "0.25");
    const PinValue shared = m_patch.gui_value(m_a, probe::kShared);
    EXPECT_EQ(shared.kind, PinValue::Kind::Int);
    EXPECT_EQ(shared.i, 0);
}

// Panel is wired from m_a to m_b. Writing 0.5 into m_a's Panel notifies m_a first: its GUI object
// reads Panel, writes 10 × 0.5 = 5 to Shared and reads it back. Only after that exchange has
// returned does m_b get the wired value and do the same.
TEST_F(TwoPanels, PanelWriteNotifiesOwnerThenWiredPinEachAfterThePreviousCallReturned) {
    m_patch.connect(m_a, probe::kPanel, m_b, probe::kPanel);
    m_patch.start(44100.0f, 64);
    m_patch.checks().clear_calls();
    m_patch.set_gui_value(m_a, probe::kPanel, PinValue::Float(0.5f));

    // Each object reads the panel, writes ten times it to "Shared" and reads that back before the next
    // notification is delivered.
    EXPECT_EQ(GuiCalls(m_patch), (std::vector<GuiCall>{{m_a, GH_GET_PIN_VALUE, probe::kPanel, 0},
                                                       {m_a, GH_SET_PIN_VALUE, probe::kShared, 5},
                                                       {m_a, GH_GET_PIN_VALUE, probe::kShared, 0},
                                                       {m_b, GH_GET_PIN_VALUE, probe::kPanel, 0},
                                                       {m_b, GH_SET_PIN_VALUE, probe::kShared, 5},
                                                       {m_b, GH_GET_PIN_VALUE, probe::kShared, 0}}));
    // The wire carried the value itself to m_b, and each GUI object's own write left 5 in its
    // Shared.
    EXPECT_EQ(m_patch.gui_value(m_b, probe::kPanel).f, 0.5f);
    EXPECT_EQ(m_patch.gui_value(m_a, probe::kShared).i, 5);
    EXPECT_EQ(m_patch.gui_value(m_b, probe::kShared).i, 5);

    // "Shared" has an audio side: it takes the value with a status event at the present clock.
    m_patch.run(64);
    for (const int id : {m_a, m_b}) {
        EXPECT_EQ(m_patch.value(id, probe::kShared), 5.0);
        EXPECT_EQ(host_test::Echoes(m_patch, id, probe::kShared).back(),
                  (sehost::MidiMessage{0, probe::StatusEcho(probe::AudioIndex(probe::kShared), ST_ONE_OFF, 5)}));
    }
}

// Now Shared is wired instead. 0.3 in m_a's Panel gives 10 × 0.3 = 3 in m_a's Shared. m_b is told
// through the wire, as one read of its Shared, and m_a hears nothing more of its own write.
TEST_F(TwoPanels, PlugInWriteNotifiesTheWiredPinsButNotTheWritersOwn) {
    m_patch.connect(m_a, probe::kShared, m_b, probe::kShared);
    m_patch.start(44100.0f, 64);
    m_patch.checks().clear_calls();
    m_patch.set_gui_value(m_a, probe::kPanel, PinValue::Float(0.3f));
    EXPECT_EQ(GuiCalls(m_patch), (std::vector<GuiCall>{{m_a, GH_GET_PIN_VALUE, probe::kPanel, 0},
                                                       {m_a, GH_SET_PIN_VALUE, probe::kShared, 3},
                                                       {m_a, GH_GET_PIN_VALUE, probe::kShared, 0},
                                                       {m_b, GH_GET_PIN_VALUE, probe::kShared, 0}}));
    EXPECT_EQ(m_patch.gui_value(m_b, probe::kShared).i, 3);
    EXPECT_EQ(m_patch.gui_value(m_b, probe::kPanel).f, 0.25f);  // not wired
    // Nothing has run, so every logged call, on either side, is stamped at clock 0.
    for (const HostCall& call : m_patch.checks().calls()) {
        EXPECT_EQ(call.clock, 0u);
    }
}

// Shared is written before start: nothing is called, yet the value reaches both ends of the wire.
// Each audio side starts from 4, so its only echo carries 4 at clock 0 rather than a default 0
// followed by 4.
TEST_F(TwoPanels, SharedPinStartsWithItsGuiValueAndPanelWritesBeforeStartNotifyNobody) {
    m_patch.connect(m_a, probe::kShared, m_b, probe::kShared);
    m_patch.set_gui_value(m_a, probe::kShared, PinValue::Int(4));
    EXPECT_TRUE(m_patch.checks().calls().empty());
    m_patch.start(44100.0f, 64);
    m_patch.run(64);
    for (const int id : {m_a, m_b}) {
        EXPECT_EQ(m_patch.gui_value(id, probe::kShared).i, 4);
        EXPECT_EQ(host_test::Echoes(m_patch, id, probe::kShared),
                  (std::vector<sehost::MidiMessage>{
                      {0, probe::StatusEcho(probe::AudioIndex(probe::kShared), ST_ONE_OFF, 4)}}));
    }
}

// Starting initialises each GUI object, which asks for idle calls with index 1; the requests come
// in the order the instances were added.
TEST_F(TwoPanels, InitialiseAsksForIdleCallsAndIdleReachesThem) {
    m_patch.start();
    EXPECT_EQ(GuiCalls(m_patch), (std::vector<GuiCall>{{m_a, GH_SET_IDLE, 1, 0}, {m_b, GH_SET_IDLE, 1, 0}}));
    EXPECT_EQ(m_patch.checks().gui_dispatch(m_a, GD_IDLE), 1);
    m_patch.idle();
    // After GD_CLOSE, m_a has no GUI record left, so the following idle has to pass it by.
    EXPECT_EQ(m_patch.checks().gui_dispatch(m_a, GD_CLOSE), 1);
    EXPECT_EQ(m_patch.checks().gui_record(m_a), nullptr);
    m_patch.idle();  // only m_b is left to call
}

// One probe with its GUI object. command sends GD_MODULE_MSG with the pin as index and the command
// as value, and passes a Reply by address for the probe to read from and answer into; the filled
// copy is returned.
class OnePanel : public ::testing::Test {
protected:
    // Runs one GD_MODULE_MSG command of the probe's GUI object on a pin.
    probe::Reply command(probe::Command command, int pin, probe::Reply reply = {}) {
        m_patch.checks().gui_dispatch(m_id, GD_MODULE_MSG, pin, command, &reply);
        return reply;
    }

    Patch m_patch;
    int m_id = host_test::Logged(m_patch).add(Library(), probe::kProbeModule, true);
};

// Panel's text starts as its default, 0.25, and Shared, an int without a default, has empty text.
// Setting the text to abc changes only the text.
TEST_F(OnePanel, TextIsCopiedBothWays) {
    m_patch.start();
    EXPECT_STREQ(command(probe::kGetText, probe::kPanel).text, "0.25");
    EXPECT_STREQ(command(probe::kGetText, probe::kShared).text, "");
    probe::Reply reply;
    std::snprintf(reply.text, sizeof reply.text, "%s", "abc");
    command(probe::kSetText, probe::kPanel, reply);
    EXPECT_EQ(m_patch.gui_value(m_id, probe::kPanel).text, "abc");
    EXPECT_EQ(m_patch.gui_value(m_id, probe::kPanel).f, 0.25f);  // the number is another matter
    EXPECT_STREQ(command(probe::kGetText, probe::kPanel).text, "abc");
}

// Each kGetExtraData makes two GH_GET_PIN_EXTRA_DATA calls. With value 0 the host answers the
// capacity needed; with that capacity it fills the buffer and answers 0. The four UTF-16 units of
// Über plus a terminating zero give 5, and Shared's empty data gives 1.
TEST_F(OnePanel, ExtraDataAnswersItsCapacityThenFillsTheBuffer) {
    m_patch.start();
    m_patch.set_gui_extra_data(m_id, probe::kPanel, u"\u00dcber");
    // Cleared after the setter, so only the two commands' requests are logged.
    m_patch.checks().clear_calls();
    EXPECT_EQ(std::u16string(command(probe::kGetExtraData, probe::kPanel).extra), u"\u00dcber");
    EXPECT_EQ(std::u16string(command(probe::kGetExtraData, probe::kShared).extra), u"");
    std::vector<std::pair<int32_t, intptr_t>> requests;  // (value, result)
    for (const HostCall& call : m_patch.checks().calls()) {
        ASSERT_EQ(call.opcode, GH_GET_PIN_EXTRA_DATA);
        requests.emplace_back(call.value, call.result);
    }
    EXPECT_EQ(requests, (std::vector<std::pair<int32_t, intptr_t>>{{0, 5}, {5, 0}, {0, 1}, {1, 0}}));
}

// Capture belongs to the window pointer passed in the reply. Setting it for the first window
// leaves the second without it, and releasing it through the first clears it again.
TEST_F(OnePanel, CaptureIsKeptPerWindow) {
    m_patch.start();
    int first_window = 0;
    int second_window = 0;
    // Asks whether the given window holds the capture, using a fresh reply that carries nothing
    // but that window.
    const auto holds = [&](int* window) {
        probe::Reply reply;
        reply.window = window;
        return command(probe::kGetCapture, 0, reply).result;
    };
    probe::Reply first;
    first.window = &first_window;
    EXPECT_EQ(holds(&first_window), 0);
    command(probe::kSetCapture, 0, first);
    EXPECT_EQ(holds(&first_window), 1);
    EXPECT_EQ(holds(&second_window), 0);
    command(probe::kReleaseCapture, 0, first);
    EXPECT_EQ(holds(&first_window), 0);
}

}  // namespace
