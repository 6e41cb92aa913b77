/*
 * Provides the test plug-in's modules: TestProbe's audio side, its GUI side TestProbeGui, a
 * TestProbeDerived that overrides the virtual delayed call, and TestSink. TestProbe declares its
 * pins in getPinProperties and installs the copy function in open. Each pin status change is
 * logged in m_state_log and echoed on "MIDI Out" through StatusEcho; a Mode change also picks the
 * processing function and can queue OnDelayed. Incoming MIDI, Resume, VoiceReset, close and GUI
 * notifications are recorded in member logs for tests that hold the object. The GUI side records
 * host calls the same way and answers module messages by reading or writing the pin whose index
 * arrives as the message size.
 */
#include "test_modules.h"

#include <cmath>
#include <cstring>

namespace probe {

// Shared by all instances and bumped only by the destructors, so a test can compare the count
// before and after a close.
int TestProbe::s_destroyed = 0;
int TestProbeGui::s_destroyed = 0;

TestProbe::TestProbe(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

TestProbe::~TestProbe() { ++s_destroyed; }

// Indices outside the listed cases return false and leave the properties untouched. "MIDI In",
// "MIDI Out", "Panel" and "Extra" give no variable address; sub_process_copy reads Extra's buffer
// through its pin instead.
bool TestProbe::getPinProperties(int32_t index, SEPinProperties* properties) {
    SEPinProperties& p = *properties;
    switch (index) {
        case kAudioIn:
            p.name = "Audio In";
            p.variable_address = &m_in;
            p.direction = DR_IN;
            p.datatype = DT_FSAMPLE;
            p.default_value = "5";
            p.datatype_extra = "10,-10,10,-10";
            return true;
        case kAudioOut:
            p.name = "Audio Out";
            p.variable_address = &m_out;
            p.direction = DR_OUT;
            p.datatype = DT_FSAMPLE;
            return true;
        case kGain:
            p.name = "Gain";
            p.variable_address = &m_gain;
            p.direction = DR_IN;
            p.datatype = DT_FLOAT;
            p.default_value = "1";
            return true;
        case kMode:
            p.name = "Mode";
            p.variable_address = &m_mode;
            p.direction = DR_IN;
            p.datatype = DT_ENUM;
            p.default_value = "0";
            p.datatype_extra = "Copy,Sleep,Delay";
            return true;
        case kFlag:
            p.name = "Flag";
            p.variable_address = &m_flag;
            p.direction = DR_IN;
            p.datatype = DT_BOOL;
            return true;
        case kCount:
            p.name = "Count";
            p.variable_address = &m_count;
            p.direction = DR_IN;
            p.datatype = DT_INT;
            p.default_value = "7";
            return true;
        case kMidiIn:
            p.name = "MIDI In";
            p.direction = DR_IN;
            p.datatype = DT_MIDI;
            return true;
        case kMidiOut:
            p.name = "MIDI Out";
            p.direction = DR_OUT;
            p.datatype = DT_MIDI;
            return true;
        case kPanel:
            p.name = "Panel";
            p.direction = DR_IN;
            p.datatype = DT_FLOAT;
            p.default_value = "0.25";
            p.flags = IO_UI_COMMUNICATION | IO_PATCH_STORE;
            return true;
        case kShared:
            p.name = "Shared";
            p.variable_address = &m_shared;
            p.direction = DR_IN;
            p.datatype = DT_INT;
            p.flags = IO_UI_COMMUNICATION | IO_UI_SHARED;
            return true;
        case kValueOut:
            p.name = "Value Out";
            p.variable_address = &m_value_out;
            p.direction = DR_OUT;
            p.datatype = DT_INT;
            return true;
        case kExtra:
            p.name = "Extra";
            p.direction = DR_IN;
            p.datatype = DT_FSAMPLE;
            p.flags = IO_AUTO_REPEAT;
            return true;
        default:
            return false;
    }
}

// The base open runs before the copy function is installed; TestSink::open uses the opposite
// order.
void TestProbe::open() {
    SEModule_base::open();
    setSubProcess(&TestProbe::sub_process_copy);
}

void TestProbe::close() { m_log.push_back(-2); }

void TestProbe::OnPlugStateChange(SEPin* pin) {
    const int32_t index = pin->getPlugIndex();
    double value = 0.0;
    int echo_value = 0;
    switch (index) {
        case AudioIndex(kAudioIn):
        case AudioIndex(kExtra):
            value = pin->getValue();
            // Audio values are scaled by 100 and gain by 10 before rounding, so 0.5 V on the input
            // echoes 50 and a gain of 1.5 echoes 15.
            echo_value = static_cast<int>(std::lround(value * 100.0));
            break;
        case AudioIndex(kGain):
            value = m_gain;
            echo_value = static_cast<int>(std::lround(value * 10.0));
            break;
        case AudioIndex(kMode):
            value = m_mode;
            break;
        case AudioIndex(kFlag):
            value = m_flag ? 1 : 0;
            break;
        case AudioIndex(kCount):
            value = m_count;
            break;
        case AudioIndex(kShared):
            value = m_shared;
            break;
        default:
            break;
    }
    // A zero echo, from a pin without scaling or from a scaled value that rounds to 0, falls back
    // to the truncated value: Count 7 echoes 7, Flag true echoes 1.
    if (echo_value == 0) {
        echo_value = static_cast<int>(value);
    }
    m_state_log.push_back(StateChange{index, pin->getStatus(), value});
    // Every notified pin is echoed, including indices that fall to the default case, which carry
    // value 0.
    getPin(AudioIndex(kMidiOut))->TransmitMIDI(SampleClock(), StatusEcho(index, pin->getStatus(), echo_value));

    switch (index) {
        case AudioIndex(kAudioIn):
            // The output follows the input's status, from the same clock.
            getPin(AudioIndex(kAudioOut))
                ->TransmitStatusChange(SampleClock(), static_cast<state_type>(pin->getStatus()));
            break;
        case AudioIndex(kCount):
            // Wraps at the top of the range: a checking host may set the count to its largest value.
            m_value_out = static_cast<int32_t>(static_cast<uint32_t>(m_count) + 1u);
            getPin(AudioIndex(kValueOut))->TransmitStatusChange(SampleClock(), ST_ONE_OFF);
            break;
        case AudioIndex(kMode):
            // Every Mode change reinstalls a function, so leaving Sleep returns to copying. With
            // Delay, a clock of 1000 and Count 7, OnDelayed is queued for 1007.
            if (m_mode == kModeSleep) {
                setSubProcess(&TestProbe::sub_process_sleep);
            } else {
                setSubProcess(&TestProbe::sub_process_copy);
            }
            if (m_mode == kModeDelay) {
                RunDelayed(SampleClock() + static_cast<uint32_t>(m_count), &TestProbe::OnDelayed);
            }
            break;
        default:
            break;
    }
}

void TestProbe::OnMidiData(uint32_t time_stamp, uint32_t message, int16_t pin_index) {
    m_midi_log.push_back(MidiReceived{time_stamp, message, pin_index});
    // Messages whose low byte is below 0xF0 are forwarded with their own time stamp; others are
    // only logged.
    if ((message & 0xFF) < 0xF0) {
        getPin(AudioIndex(kMidiOut))->TransmitMIDI(time_stamp, message);
    }
}

void TestProbe::Resume() { m_log.push_back(-1); }
void TestProbe::VoiceReset(int32_t voice) { m_log.push_back(voice); }

void TestProbe::OnGuiNotify(int32_t user_msg_id, int32_t size, void* data) {
    m_gui_notify[0] = user_msg_id;
    m_gui_notify[1] = size;
    m_gui_notify_data = data;
    // For this message id, size is passed to CallHost as the opcode and data as its pointer; the
    // answer is kept in m_raw_answer.
    if (user_msg_id == kRawHostCall) {
        m_raw_answer = CallHost(size, 0, 0, data);
    }
}

void SE_CDECL TestProbe::sub_process_copy(int32_t buffer_offset, int32_t sample_frames) {
    const float* in = m_in + buffer_offset;
    // The Extra pin's variable pointer points to the buffer pointer, so it is dereferenced before
    // the offset is added. With in 0.5, gain 2 and extra 0.1, the output is 1.1.
    const float* extra = *static_cast<float* const*>(getPin(AudioIndex(kExtra))->getVariablePtr()) + buffer_offset;
    float* out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        out[i] = in[i] * m_gain + extra[i];
    }
}

void SE_CDECL TestProbe::sub_process_sleep(int32_t buffer_offset, int32_t sample_frames) {
    sub_process_copy(buffer_offset, sample_frames);
    // The host is asked to sleep after every processed call, whatever the signal.
    CallHost(HC_SLEEP);
}

void TestProbe::OnDelayed() {
    // The counter is bumped before the echo, so the first delayed echo carries 1.
    ++m_delayed_calls;
    getPin(AudioIndex(kMidiOut))->TransmitMIDI(SampleClock(), DelayedEcho(m_delayed_calls));
}

void TestProbe::OnDelayedVirtual() { ++m_virtual_delayed_calls; }

// Only the derived counter moves, so tests can tell which override RunDelayed reached.
void TestProbeDerived::OnDelayedVirtual() { ++m_derived_delayed_calls; }

TestProbeGui::TestProbeGui(SEGuiHostCallback host_callback, void* host_ptr) : SEGUI_base(host_callback, host_ptr) {}

TestProbeGui::~TestProbeGui() { ++s_destroyed; }

void TestProbeGui::Initialise(bool flag) {
    m_initialised.push_back(flag ? 1 : 0);
    // Idle is requested before the base Initialise runs.
    CallHost(GH_SET_IDLE, 1);
    SEGUI_base::Initialise(flag);
}

void TestProbeGui::close() { m_closed = true; }

void TestProbeGui::OnLButtonDown(SEWndInfo*, unsigned flags, sepoint point) {
    m_mouse_flags = flags;
    m_mouse_x = point.x;
    m_mouse_y = point.y;
}

// Moves are recorded in the same fields as clicks, so the fields hold whichever came last.
void TestProbeGui::OnMouseMove(SEWndInfo* wi, unsigned flags, sepoint point) { OnLButtonDown(wi, flags, point); }

bool TestProbeGui::OnIdle() {
    ++m_idle_calls;
    return true;
}

void TestProbeGui::OnNewConnection(int pin_index) { m_new_connection = pin_index; }

void TestProbeGui::OnModuleMsg(int user_msg_id, int msg_size, void* msg_data) {
    // A null message is ignored. In each case msg_size serves as a pin index rather than a byte
    // count.
    auto* reply = static_cast<Reply*>(msg_data);
    if (reply == nullptr) {
        return;
    }
    switch (user_msg_id) {
        case kGetText: {
            const std::string text = getPin(msg_size)->getValueText();
            std::strncpy(reply->text, text.c_str(), sizeof reply->text - 1);
            break;
        }
        case kSetText:
            getPin(msg_size)->setValueText(reply->text);
            break;
        case kGetExtraData: {
            const std::u16string extra = getPin(msg_size)->getExtraData();
            // At most capacity minus one characters are copied, and a terminator is always
            // written: with room for 8 and 10 characters of extra data, 7 are copied and index 7
            // gets the terminator.
            const size_t n = std::min(extra.size(), sizeof reply->extra / sizeof reply->extra[0] - 1);
            std::copy(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(n), reply->extra);
            reply->extra[n] = u'\0';
            break;
        }
        case kSetCapture:
            SetCapture(static_cast<SEWndInfo*>(reply->window));
            break;
        case kReleaseCapture:
            ReleaseCapture(static_cast<SEWndInfo*>(reply->window));
            break;
        case kGetCapture:
            reply->result = GetCapture(static_cast<SEWndInfo*>(reply->window)) ? 1 : 0;
            break;
        default:
            break;
    }
}

void TestProbeGui::OnGuiPinValueChange(SeGuiPin* pin) {
    // Every notification reads the pin, so that the host sees which pins were notified and when.
    m_changed_pins.push_back(pin->getIndex());
    // Pins other than Panel are only read.
    if (pin->getIndex() != kPanel) {
        pin->getValueInt();
        return;
    }
    // The panel value, ten times, goes to the shared pin (and so to the audio side); then it is read back.
    const float panel = pin->getValueFloat();
    // lround rounds halves away from zero, so a panel value of 0.25 becomes 2.5 and then 3.
    getPin(kShared)->setValueInt(static_cast<int>(std::lround(panel * 10.0f)));
    getPin(kShared)->getValueInt();
}

TestSink::TestSink(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

bool TestSink::getPinProperties(int32_t index, SEPinProperties* properties) {
    switch (index) {
        case 0:
            properties->name = "In";
            properties->variable_address = &m_in;
            properties->direction = DR_IN;
            properties->datatype = DT_FSAMPLE;
            return true;
        case 1:
            properties->name = "MIDI";
            properties->direction = DR_IN;
            properties->datatype = DT_MIDI;
            return true;
        default:
            return false;
    }
}

void TestSink::open() {
    // The function is installed before the base open, unlike TestProbe::open.
    setSubProcess(&TestSink::sub_process);
    SEModule_base::open();
}

// Offset and sample count are ignored and no buffer is written; the call only asks the host to
// sleep.
void SE_CDECL TestSink::sub_process(int32_t, int32_t) { CallHost(HC_SLEEP); }

}  // namespace probe
