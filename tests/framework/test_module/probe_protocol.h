// What the test plug-in se_test_module shows its host: pin numbers, modes, the echo messages that the
// probe sends on its "MIDI Out" and the commands its GUI object takes through GD_MODULE_MSG. Plain
// constants only, so that host tests can include it without the framework.
#pragma once

#include <cstdint>

namespace probe {

// Module indexes of the plug-in.
constexpr int kProbeModule = 0;  // audio and GUI side, every kind of pin
constexpr int kSinkModule = 1;   // audio side only, one audio input and one MIDI input

// Pins of the probe, by description index.
enum Pin : int {
    kAudioIn = 0,    // DT_FSAMPLE in, default "5" (0.5)
    kAudioOut = 1,   // DT_FSAMPLE out: Audio In x Gain + Extra
    kGain = 2,       // DT_FLOAT in, default "1"
    kMode = 3,       // DT_ENUM in, "Copy,Sleep,Delay", default "0"
    kFlag = 4,       // DT_BOOL in
    kCount = 5,      // DT_INT in, default "7"
    kMidiIn = 6,     // DT_MIDI in: notes pass through to MIDI Out
    kMidiOut = 7,    // DT_MIDI out: pass-through and echo messages
    kPanel = 8,      // DT_FLOAT, IO_UI_COMMUNICATION: GUI only, no audio-side index
    kShared = 9,     // DT_INT, IO_UI_COMMUNICATION | IO_UI_SHARED: GUI pin with an audio-side index
    kValueOut = 10,  // DT_INT out: Count + 1, reported ST_ONE_OFF whenever Count changes
    kExtra = 11,     // DT_FSAMPLE in, IO_AUTO_REPEAT, no member: its buffer comes from HC_GET_PIN_BUFFER
    kPinCount = 12,
};

// Audio-side indexes: the GUI-only "Panel" is skipped, so every pin after it moves down by one.
constexpr int AudioIndex(int pin) { return pin < kPanel ? pin : pin - 1; }
constexpr int kAudioPinCount = kPinCount - 1;

// "Mode" entries.
enum Mode : int {
    kModeCopy = 0,   // processes every call
    kModeSleep = 1,  // processes, then asks to sleep (HC_SLEEP) in every call
    kModeDelay = 2,  // on entering: RunDelayed at the present clock + Count
};

// Echo messages on "MIDI Out", in the system-message range so that no MIDI module plays them.
// Status change of an input: tag, audio-side index, new state, and the low byte of the pin's value as the
// module saw it during OnPlugStateChange (value pins: the member, Gain x 10; audio: getValue() x 100).
constexpr uint32_t kTagStatus = 0xF1;
// A delayed call ran: bits 8-31 count the delayed calls so far.
constexpr uint32_t kTagDelayed = 0xF3;

constexpr uint32_t StatusEcho(int audio_index, int state, int value) {
    return kTagStatus | (static_cast<uint32_t>(audio_index & 0xFF) << 8) | (static_cast<uint32_t>(state & 0xFF) << 16) |
           (static_cast<uint32_t>(value & 0xFF) << 24);
}
constexpr uint32_t DelayedEcho(int count) { return kTagDelayed | (static_cast<uint32_t>(count) << 8); }

// MD_GUI_NOTIFY with value = kRawHostCall makes the audio-side object call its host with opcode = index
// and ptr = the dispatcher's ptr; the answer is kept in m_raw_answer. For testing a host's answers to
// opcodes that no framework service sends.
constexpr int32_t kRawHostCall = 0x7E57;

// GD_MODULE_MSG to the probe's GUI object: user_msg_id = command, msg_size = pin index, msg_data = Reply*.
enum Command : int {
    kGetText = 1,         // text <- getValueText()
    kSetText = 2,         // setValueText(text)
    kGetExtraData = 3,    // extra <- getExtraData()
    kSetCapture = 4,      // SetCapture(window)
    kReleaseCapture = 5,  // ReleaseCapture(window)
    kGetCapture = 6,      // result <- GetCapture(window)
};

struct Reply {
    void* window = nullptr;
    int32_t result = 0;
    char text[64] = {};
    char16_t extra[64] = {};
};

}  // namespace probe
