/// @file
/// The event record that crosses the boundary in both directions, and the packed MIDI short message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callconv.h"

/// Event types that the framework decodes; every other type is ignored.
enum : int32_t {
    EV_PIN_STATUS = 0,    ///< int_value1 = new state_type, ptr_value = audio-side pin index (as a number)
    EV_MIDI = 2,          ///< int_value1 = packed message, int_value2 low 16 bits = MIDI input pin index
    EV_RUN_DELAYED = 21,  ///< ptr_value = code address of a no-argument member function of the module
};

/// One time-stamped event. The host delivers it through the record's event entry; a module queues one for
/// itself with HC_QUEUE_EVENT (the host copies the record). What the values mean depends on event_type
/// (the list above); a type that does not use a value leaves it zero.
struct SeEvent {
    uint32_t time_stamp;  ///< sample clock at which the event takes effect
    int32_t event_type;   ///< EV_* type
    int32_t int_value1;   ///< first value: the new state_type, or the packed MIDI message
    int32_t int_value2;   ///< second value: the MIDI input pin index in its low 16 bits
    void* ptr_value;      ///< a pin index (as a number) or a code address, by type
    SeEvent* next;        ///< the host's own link; zero in every record the plug-in builds

    SeEvent() = default;
    SeEvent(uint32_t p_time_stamp, int32_t p_event_type, int32_t p_int_value1, int32_t p_int_value2, void* p_ptr_value)
        : time_stamp(p_time_stamp),
          event_type(p_event_type),
          int_value1(p_int_value1),
          int_value2(p_int_value2),
          ptr_value(p_ptr_value),
          next(nullptr) {}
};

#if SE_POINTER_BYTES == 4
static_assert(sizeof(SeEvent) == 24, "SeEvent is 24 bytes");
static_assert(offsetof(SeEvent, ptr_value) == 16 && offsetof(SeEvent, next) == 20, "");
#else
static_assert(sizeof(SeEvent) == 32, "pointers widen to 8 bytes");
static_assert(offsetof(SeEvent, ptr_value) == 16 && offsetof(SeEvent, next) == 24, "");
#endif
static_assert(offsetof(SeEvent, event_type) == 4 && offsetof(SeEvent, int_value1) == 8 &&
                  offsetof(SeEvent, int_value2) == 12,
              "");

/// Packed MIDI short message: status byte in bits 0-7, first data byte in bits 8-15, second in 16-23.
constexpr uint32_t se_midi_pack(uint32_t status, uint32_t data1, uint32_t data2) {
    return (status & 0xFF) | ((data1 & 0xFF) << 8) | ((data2 & 0xFF) << 16);
}
constexpr uint32_t se_midi_status(uint32_t message) { return message & 0xFF; }
constexpr uint32_t se_midi_data1(uint32_t message) { return (message >> 8) & 0xFF; }
constexpr uint32_t se_midi_data2(uint32_t message) { return (message >> 16) & 0xFF; }
static_assert(se_midi_pack(0x81, 60, 64) == 0x403C81, "note-off, channel 1, note 60, velocity 64");
