// The GUI side of the framework with a scripted host: the record, the GUI dispatcher, the shared pin of
// getPin and every SeGuiPin operation.
#include <gtest/gtest.h>

#include <cmath>

#include "mock_host.h"
#include "test_modules.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

using framework_test::GuiCallback;
using framework_test::HostCallRecord;
using framework_test::MockHost;

// This fixture gives the GUI tests the same check collection as the audio tests.
class Gui : public framework_test::Checks {};

// Records every virtual operation the dispatcher reaches, with its arguments.
class RecordingGui : public SEGUI_base {
public:
    using SEGUI_base::SEGUI_base;

    // a, b and c are generic slots whose meaning depends on the operation. For a mouse call they
    // hold flags, x and y; for a message they hold id and size.
    struct Call {
        std::string what;
        int64_t a = 0;
        int64_t b = 0;
        int64_t c = 0;
        void* ptr = nullptr;
        bool operator==(const Call& o) const {
            return what == o.what && a == o.a && b == o.b && c == o.c && ptr == o.ptr;
        }
    };

    // The flag is stored in a as 0 or 1.
    void Initialise(bool flag) override { m_calls.push_back({"Initialise", flag}); }
    void paint(HDC hdc, SEWndInfo* wi) override {
        m_calls.push_back({"paint", reinterpret_cast<intptr_t>(hdc), 0, 0, wi});
    }
    void OnLButtonDown(SEWndInfo* wi, unsigned flags, sepoint p) override {
        m_calls.push_back({"down", flags, p.x, p.y, wi});
    }
    void OnLButtonUp(SEWndInfo* wi, unsigned flags, sepoint p) override {
        m_calls.push_back({"up", flags, p.x, p.y, wi});
    }
    void OnMouseMove(SEWndInfo* wi, unsigned flags, sepoint p) override {
        m_calls.push_back({"move", flags, p.x, p.y, wi});
    }
    void OnWindowOpen(SEWndInfo* wi) override { m_calls.push_back({"open", 0, 0, 0, wi}); }
    void OnWindowClose(SEWndInfo* wi) override { m_calls.push_back({"close window", 0, 0, 0, wi}); }
    void OnNewConnection(int pin) override { m_calls.push_back({"connect", pin}); }
    void OnDisconnect(int pin) override { m_calls.push_back({"disconnect", pin}); }
    void OnModuleMsg(int id, int size, void* data) override { m_calls.push_back({"message", id, size, 0, data}); }
    void OnGuiPinValueChange(SeGuiPin* pin) override {
        // b is 1 only when the pin handed over reports this GUI as its module.
        m_calls.push_back({"pin", pin->getIndex(), pin->getModule() == this ? 1 : 0});
    }

    std::vector<Call> m_calls;
};

std::ostream& operator<<(std::ostream& out, const RecordingGui::Call& c) {
    return out << c.what << "(" << c.a << ", " << c.b << ", " << c.c << ", " << c.ptr << ")";
}

// This builds a float with an exact bit pattern via memcpy, so the test can pass chosen bits
// through the dispatcher's float argument.
float FloatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST_F(Gui, RecordCarriesMagicVersionDispatcherHostPointerAndObject) {
    MockHost host;
    RecordingGui gui(GuiCallback(), &host);
    const SEGUI_struct_base* record = gui.getEffect();
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    // The first four bytes are the GUI record's magic, and a 32-bit version of 1 follows them.
    EXPECT_EQ(std::vector<unsigned>(bytes, bytes + 4), (std::vector<unsigned>{0x4D, 0x50, 0x45, 0x53}));
    int32_t version;
    std::memcpy(&version, bytes + 4, 4);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(record->dispatcher_ptr, static_cast<SEGuiDispatcherFn>(dispatchEffectClass));
    EXPECT_EQ(record->host_ptr, &host);
    EXPECT_EQ(record->object, static_cast<SEGUI_base*>(&gui));
    for (void* word : record->reserved) {
        EXPECT_EQ(word, nullptr);
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Gui, DispatcherTurnsOpcodesIntoOperations) {
    MockHost host;
    RecordingGui gui(GuiCallback(), &host);
    int window = 0;
    auto* wi = reinterpret_cast<SEWndInfo*>(&window);
    using Call = RecordingGui::Call;
    struct Case {
        int32_t opcode;
        int32_t index;
        int32_t value;
        uint32_t opt_bits;
        intptr_t result;
        std::vector<Call> calls;
    };
    // Initialise receives true only for index 1; index 2 also gives false. paint receives the
    // index as the device handle. For GD_MODULE_MSG, value 9 becomes the id, index 5 the size and
    // the window pointer the data. Opcodes 13 and -1 reach nothing and answer 0.
    const Case cases[] = {
        {GD_INITIALISE, 1, 0, 0, 0, {{"Initialise", 1}}},
        {GD_INITIALISE, 0, 0, 0, 0, {{"Initialise", 0}}},
        {GD_INITIALISE, 2, 0, 0, 0, {{"Initialise", 0}}},
        {GD_PAINT, 77, 0, 0, 0, {{"paint", 77, 0, 0, wi}}},
        // Mouse flags are the float argument's bit pattern: 1 is a denormal, not a rounded 0.
        {GD_LBUTTON_DOWN, 10, -20, 1, 0, {{"down", 1, 10, -20, wi}}},
        {GD_LBUTTON_UP, 3, 4, 0x80000009u, 0, {{"up", 0x80000009u, 3, 4, wi}}},
        {GD_MOUSE_MOVE, -1, 7, 0x3F800000u, 0, {{"move", 0x3F800000u, -1, 7, wi}}},
        {GD_MODULE_MSG, 5, 9, 0, 0, {{"message", 9, 5, 0, wi}}},
        {GD_PIN_VALUE_CHANGE, 4, 0, 0, 0, {{"pin", 4, 1}}},
        {GD_WINDOW_OPEN, 0, 0, 0, 0, {{"open", 0, 0, 0, wi}}},
        {GD_WINDOW_CLOSE, 0, 0, 0, 0, {{"close window", 0, 0, 0, wi}}},
        {GD_IDLE, 0, 0, 0, 0, {}},  // OnIdle not overridden: false
        {GD_NEW_CONNECTION, 6, 0, 0, 0, {{"connect", 6}}},
        {GD_DISCONNECT, 8, 0, 0, 0, {{"disconnect", 8}}},
        {13, 1, 1, 0, 0, {}},
        {-1, 1, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        gui.m_calls.clear();
        SEGUI_struct_base* record = gui.getEffect();
        // opt is built from raw bits, so flags such as 0x80000009 survive exactly.
        EXPECT_EQ(record->dispatcher_ptr(record, c.opcode, c.index, c.value, wi, FloatFromBits(c.opt_bits)), c.result)
            << c.opcode;
        EXPECT_EQ(gui.m_calls, c.calls) << c.opcode;
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Gui, IdleAnswersWhatOnIdleReturns) {
    MockHost host;
    SEGUI_base plain(GuiCallback(), &host);
    EXPECT_EQ(plain.dispatcher(GD_IDLE, 0, 0, nullptr, 0.0f), 0);
    probe::TestProbeGui probe_gui(GuiCallback(), &host);
    // TestProbeGui's OnIdle answers true, and the dispatcher passes that on as 1.
    EXPECT_EQ(probe_gui.dispatcher(GD_IDLE, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(probe_gui.m_idle_calls, 1);
}

TEST_F(Gui, CloseRunsCloseThenDeletesTheObject) {
    MockHost host;
    auto* record = static_cast<SEGUI_struct_base*>(
        makeModule(probe::kProbeModule, SE_KIND_GUI, reinterpret_cast<SEHostCallback>(GuiCallback()), &host));
    ASSERT_NE(record, nullptr);
    const int destroyed = probe::TestProbeGui::s_destroyed;
    // GD_CLOSE answers 1 and destroys the object. The record is not used after this call.
    EXPECT_EQ(record->dispatcher_ptr(record, GD_CLOSE, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(probe::TestProbeGui::s_destroyed, destroyed + 1);
}

TEST_F(Gui, NullHostCallbackIsReportedWithItsSourceAndLine) {
    SEGUI_base gui(nullptr, nullptr);
    // Each of the two calls reports once where checks are built in: CallHost answers 0, and
    // GetCapture therefore answers false.
    EXPECT_EQ(gui.CallHost(GH_SET_IDLE, 1), 0);
    EXPECT_FALSE(gui.GetCapture(nullptr));
    if (framework_test::kChecks) {
        ASSERT_EQ(s_failures.size(), 2u);
        EXPECT_EQ(s_failures[0].condition, "seaudioMaster");
        EXPECT_EQ(s_failures[0].source, "se_sdk2/SEGUI_base");
        EXPECT_EQ(s_failures[0].line, 134);
    } else {
        EXPECT_TRUE(s_failures.empty());
    }
}

TEST_F(Gui, GetPinHandsOutOneSharedPin) {
    MockHost host;
    RecordingGui first(GuiCallback(), &host);
    RecordingGui second(GuiCallback(), &host);
    // getPin returns one shared pin, and each call rebinds it. After the second call, the pointer
    // from the first reports index 5 and the second GUI.
    SeGuiPin* three = first.getPin(3);
    SeGuiPin* five = second.getPin(5);
    EXPECT_EQ(three, five);
    EXPECT_EQ(five->getIndex(), 5);
    EXPECT_EQ(five->getModule(), &second);
}

TEST_F(Gui, HostServicesSendTheirOpcodes) {
    MockHost host;
    RecordingGui gui(GuiCallback(), &host);
    int window = 0;
    auto* wi = reinterpret_cast<SEWndInfo*>(&window);
    // AddGuiPlug sends the data type in index, the direction in value and the name in ptr.
    gui.AddGuiPlug(DT_FLOAT, DR_OUT, "Level");
    gui.SetCapture(wi);
    gui.ReleaseCapture(wi);
    host.capture = 1;
    // GetCapture is true when the host answers nonzero.
    EXPECT_TRUE(gui.GetCapture(wi));
    host.capture = 0;
    EXPECT_FALSE(gui.GetCapture(wi));
    ASSERT_EQ(host.opcodes(), (std::vector<int32_t>{GH_CREATE_PIN, GH_SET_CAPTURE, GH_RELEASE_CAPTURE, GH_GET_CAPTURE,
                                                    GH_GET_CAPTURE}));
    EXPECT_EQ(host.calls[0].index, DT_FLOAT);
    EXPECT_EQ(host.calls[0].value, DR_OUT);
    EXPECT_STREQ(static_cast<const char*>(host.calls[0].ptr), "Level");
    for (size_t i = 1; i < host.calls.size(); ++i) {
        EXPECT_EQ(host.calls[i].ptr, wi);
        EXPECT_EQ(host.calls[i].index, 0);
    }
}

TEST_F(Gui, PinValuesTravelAsTheHostCallsPrescribe) {
    MockHost host;
    RecordingGui gui(GuiCallback(), &host);
    SeGuiPin pin;
    // Both pins use index 7, so they address the same host cell.
    pin.Init(7, &gui);
    SeGuiPin same;
    same.Init(7, &gui);

    pin.setValueFloat(1.0f);
    pin.setValueInt(11);
    same.setValueInt(-3);
    ASSERT_EQ(host.calls.size(), 3u);
    struct Expected {
        int32_t value;
        float opt;
    };
    // setValueFloat sends value 0 with the float in opt. setValueInt sends the integer in value
    // with opt 0.
    const Expected sets[] = {{0, 1.0f}, {11, 0.0f}, {-3, 0.0f}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host.calls[i].opcode, GH_SET_PIN_VALUE);
        EXPECT_EQ(host.calls[i].index, 7);
        EXPECT_EQ(host.calls[i].value, sets[i].value);
        EXPECT_EQ(host.calls[i].opt, sets[i].opt);
        EXPECT_EQ(host.calls[i].ptr, nullptr);
    }

    // The cell is read by the operation's type, whatever the pin's data type.
    const float half = 0.5f;
    std::memcpy(&host.cells[7], &half, sizeof half);
    EXPECT_EQ(pin.getValueFloat(), 0.5f);
    // getValueInt returns the stored bits of 0.5f unchanged, without converting them.
    EXPECT_EQ(static_cast<uint32_t>(same.getValueInt()), 0x3F000000u);
    host.cells[7] = static_cast<uint32_t>(-42);
    EXPECT_EQ(pin.getValueInt(), -42);
    EXPECT_EQ(host.calls.back().opcode, GH_GET_PIN_VALUE);
    // GH_GET_PIN_VALUE passes a non-null destination pointer for the host to fill.
    EXPECT_NE(host.calls.back().ptr, nullptr);
}

TEST_F(Gui, TextsAreCopied) {
    MockHost host;
    RecordingGui gui(GuiCallback(), &host);
    SeGuiPin pin;
    pin.Init(2, &gui);
    host.text = "";
    EXPECT_EQ(pin.getValueText(), "");
    host.text = "abc";
    // getValueText returns a copy, so changing the host's text afterwards leaves it unchanged.
    const std::string copy = pin.getValueText();
    host.text = "changed";
    EXPECT_EQ(copy, "abc");
    pin.setValueText("xyz");
    EXPECT_EQ(host.texts_set, (std::vector<std::string>{"xyz"}));
    for (const HostCallRecord& call : host.calls) {
        EXPECT_EQ(call.index, 2);
    }
}

TEST_F(Gui, ExtraDataAsksTheCapacityThenFillsABufferOfThatSize) {
    struct Case {
        std::u16string extra;
        std::optional<intptr_t> capacity;  // the host's answer to the first call; unset: extra.size() + 1
        std::u16string result;
        std::vector<int32_t> values;  // `value` of each call
    };
    // The first call (value 0) asks the capacity; a positive answer brings a second call with that
    // capacity as value. "Hello" gives capacity 6 and a second call with 6. Capacity 0 or -5 skips
    // the second call and returns an empty string, and capacity 1 leaves room only for the
    // terminator.
    const Case cases[] = {
        {u"Hello", std::nullopt, u"Hello", {0, 6}},
        {u"", std::nullopt, u"", {0, 1}},
        {u"ignored", 1, u"", {0, 1}},  // only the NUL fits
        {u"ignored", 0, u"", {0}},     // no second call
        {u"ignored", -5, u"", {0}},
        {u"\u00e9t\u00e9", std::nullopt, u"\u00e9t\u00e9", {0, 4}},
    };
    for (const Case& c : cases) {
        MockHost host;
        host.extra = c.extra;
        host.extra_capacity = c.capacity;
        RecordingGui gui(GuiCallback(), &host);
        SeGuiPin pin;
        pin.Init(1, &gui);
        EXPECT_EQ(pin.getExtraData(), c.result);
        std::vector<int32_t> values;
        for (const HostCallRecord& call : host.calls) {
            EXPECT_EQ(call.opcode, GH_GET_PIN_EXTRA_DATA);
            EXPECT_EQ(call.index, 1);
            values.push_back(call.value);
        }
        EXPECT_EQ(values, c.values);
    }
}

}  // namespace
