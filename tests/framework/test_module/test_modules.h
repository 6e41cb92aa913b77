// The modules of the test plug-in se_test_module. They exercise the framework the way real modules do
// and tell the host what happened to them (echo messages on "MIDI Out", see probe_protocol.h). The
// framework's own tests link these classes directly and read their logs.
#pragma once

#include <cstdint>
#include <vector>

#include "probe_protocol.h"
#include <se_sdk2/SEGUI_base.h>
#include <se_sdk2/SEModule_base.h>

namespace probe {

// What OnPlugStateChange saw: the pin's audio-side index and status, and the value it read.
struct StateChange {
    int32_t pin;
    int32_t state;
    double value;
};

// What OnMidiData received.
struct MidiReceived {
    uint32_t time_stamp;
    uint32_t message;
    int16_t pin_index;
};

class TestProbe : public SEModule_base {
public:
    TestProbe(SEHostCallback host_callback, void* host_ptr);
    ~TestProbe() override;

    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
    void open() override;
    void close() override;
    void OnPlugStateChange(SEPin* pin) override;
    void OnMidiData(uint32_t time_stamp, uint32_t message, int16_t pin_index) override;
    void Resume() override;
    void VoiceReset(int32_t voice) override;
    void OnGuiNotify(int32_t user_msg_id, int32_t size, void* data) override;

    // Processing functions.
    void SE_CDECL sub_process_copy(int32_t buffer_offset, int32_t sample_frames);
    void SE_CDECL sub_process_sleep(int32_t buffer_offset, int32_t sample_frames);
    // Delayed call, queued by Mode "Delay".
    void OnDelayed();
    // A virtual delayed call: RunDelayed must reach the override through the object's own table.
    virtual void OnDelayedVirtual();

    // Pin members.
    float* m_in = nullptr;
    float* m_out = nullptr;
    float m_gain = 0.0f;
    int16_t m_mode = 0;
    bool m_flag = false;
    int32_t m_count = 0;
    int32_t m_shared = 0;
    int32_t m_value_out = 0;

    // What happened, for tests that hold the object.
    std::vector<StateChange> m_state_log;
    std::vector<MidiReceived> m_midi_log;
    std::vector<int32_t> m_log;  // Resume = -1, VoiceReset(v) = v, close = -2
    int32_t m_delayed_calls = 0;
    int32_t m_virtual_delayed_calls = 0;
    int32_t m_gui_notify[2] = {0, 0};
    void* m_gui_notify_data = nullptr;
    intptr_t m_raw_answer = 0;
    // Counts destructions, so that tests can see MD_CLOSE delete the object.
    static int s_destroyed;
};

// A probe whose virtual delayed call is overridden (RunDelayed with a virtual function).
class TestProbeDerived : public TestProbe {
public:
    using TestProbe::TestProbe;
    void OnDelayedVirtual() override;
    int32_t m_derived_delayed_calls = 0;
};

class TestProbeGui : public SEGUI_base {
public:
    TestProbeGui(SEGuiHostCallback host_callback, void* host_ptr);
    ~TestProbeGui() override;

    void Initialise(bool flag) override;
    void close() override;
    void OnLButtonDown(SEWndInfo* wi, unsigned flags, sepoint point) override;
    void OnMouseMove(SEWndInfo* wi, unsigned flags, sepoint point) override;
    bool OnIdle() override;
    void OnNewConnection(int pin_index) override;
    void OnModuleMsg(int user_msg_id, int msg_size, void* msg_data) override;
    void OnGuiPinValueChange(SeGuiPin* pin) override;

    std::vector<int> m_initialised;   // 1 for Initialise(true), 0 for Initialise(false)
    std::vector<int> m_changed_pins;  // OnGuiPinValueChange, in order
    unsigned m_mouse_flags = 0;
    int32_t m_mouse_x = 0;
    int32_t m_mouse_y = 0;
    int m_idle_calls = 0;
    int m_new_connection = -1;
    bool m_closed = false;
    static int s_destroyed;
};

// A second module: an audio input and a MIDI input, no GUI side; it sleeps in every call.
class TestSink : public SEModule_base {
public:
    TestSink(SEHostCallback host_callback, void* host_ptr);
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
    void open() override;
    void SE_CDECL sub_process(int32_t buffer_offset, int32_t sample_frames);

    float* m_in = nullptr;
};

}  // namespace probe
