// MIDI note to control voltages: "Pitch" is the last note pressed at 1 V per octave (note 69, A 440 Hz,
// is 5 V), "Gate" is 10 V while that note is held and 0 V once it is released.
#pragma once

#include <cstdint>

#include <se_sdk2/SEModule_base.h>
#include <se_sdk2/output_status.h>

class NoteToCv : public SEModule_base {
public:
    NoteToCv(SEHostCallback host_callback, void* host_ptr);

    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
    void open() override;
    void OnMidiData(uint32_t time_stamp, uint32_t message, int16_t pin_index) override;

    void SE_CDECL sub_process(int32_t buffer_offset, int32_t sample_frames);

private:
    float* m_pitch = nullptr;
    float* m_gate = nullptr;

    SEPin* m_pitch_pin = nullptr;
    SEPin* m_gate_pin = nullptr;
    uint32_t m_note = 0;  // the note that "Gate" belongs to
    float m_pitch_value = 0.0f;
    float m_gate_value = 0.0f;
    se_sdk2::OutputStatus m_status{this};
};
