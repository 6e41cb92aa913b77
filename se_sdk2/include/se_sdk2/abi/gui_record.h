// The GUI-side object as the host sees it: its record, the GUI dispatcher opcodes and the GUI host
// callback with its opcodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callconv.h"

struct SEGUI_struct_base;

// GUI host callback and GUI dispatcher entry share one signature. GH_GET_PIN_TEXT answers an address,
// so results are pointer-sized (32 bits on 32-bit targets).
typedef intptr_t(SE_CDECL* SEGuiHostCallback)(SEGUI_struct_base* effect, int32_t opcode, int32_t index,
                                              int32_t value, void* ptr, float opt);
typedef intptr_t(SE_CDECL* SEGuiDispatcherFn)(SEGUI_struct_base* effect, int32_t opcode, int32_t index,
                                              int32_t value, void* ptr, float opt);

constexpr int32_t SE_GUI_MAGIC = 0x5345504D;  // 'S','E','P','M' from the top byte: 4D 50 45 53 in memory

struct SEGUI_struct_base {
    int32_t magic;                     // SE_GUI_MAGIC
    int32_t version;                   // 1
    SEGuiDispatcherFn dispatcher_ptr;
    void* host_ptr;                    // the host's pointer given to makeModule
    void* object;                      // the SEGUI_base object
    void* reserved[5];                 // zero
};

#if SE_POINTER_BYTES == 4
static_assert(sizeof(SEGUI_struct_base) == 40, "SEGUI_struct_base is 40 bytes");
static_assert(offsetof(SEGUI_struct_base, dispatcher_ptr) == 8, "");
static_assert(offsetof(SEGUI_struct_base, host_ptr) == 12, "");
static_assert(offsetof(SEGUI_struct_base, object) == 16, "");
static_assert(offsetof(SEGUI_struct_base, reserved) == 20, "");
#else
static_assert(sizeof(SEGUI_struct_base) == 72, "words widen to 8 bytes");
static_assert(offsetof(SEGUI_struct_base, dispatcher_ptr) == 8, "");
static_assert(offsetof(SEGUI_struct_base, host_ptr) == 16, "");
static_assert(offsetof(SEGUI_struct_base, object) == 24, "");
static_assert(offsetof(SEGUI_struct_base, reserved) == 32, "");
#endif

// GUI dispatcher opcodes, sent by the host on the GUI thread. Unlisted opcodes answer 0.
enum : int32_t {
    GD_INITIALISE = 0,        // Initialise(index == 1)
    GD_CLOSE = 1,             // close, then the object deletes itself; answers 1
    GD_PAINT = 2,             // index = HDC, ptr = SEWndInfo*
    GD_LBUTTON_DOWN = 3,      // index = x, value = y, ptr = SEWndInfo*, opt = mouse flags (bit pattern)
    GD_LBUTTON_UP = 4,        // as GD_LBUTTON_DOWN
    GD_MOUSE_MOVE = 5,        // as GD_LBUTTON_DOWN
    GD_MODULE_MSG = 6,        // OnModuleMsg(value, index, ptr)
    GD_PIN_VALUE_CHANGE = 7,  // index = pin whose value the host changed
    GD_WINDOW_OPEN = 8,       // ptr = SEWndInfo*
    GD_WINDOW_CLOSE = 9,      // ptr = SEWndInfo*
    GD_IDLE = 10,             // answers 1 when the object wants more idle calls
    GD_NEW_CONNECTION = 11,   // index = pin
    GD_DISCONNECT = 12,       // index = pin
};

// GUI host callback opcodes, sent by the object through SEGUI_base::CallHost.
enum : int32_t {
    GH_SET_PIN_TEXT = 6,         // index = pin, ptr = NUL-terminated text valid for the call
    GH_GET_PIN_TEXT = 7,         // index = pin; the host answers the address of the pin's text
    GH_CREATE_PIN = 8,           // index = EPlugDataType, value = EDirection, ptr = label
    GH_GET_PIN_VALUE = 14,       // index = pin, ptr = 4-byte cell that the host fills
    GH_SET_PIN_VALUE = 15,       // index = pin, value = integer value, opt = float value
    GH_GET_PIN_EXTRA_DATA = 17,  // index = pin; ptr null: the host answers the 16-bit capacity needed,
                                 // NUL included; ptr = buffer of value 16-bit characters: the host fills it
    GH_SET_CAPTURE = 18,         // ptr = SEWndInfo*
    GH_RELEASE_CAPTURE = 19,     // ptr = SEWndInfo*
    GH_GET_CAPTURE = 20,         // ptr = SEWndInfo*; the host answers nonzero while it holds the capture
    GH_SET_IDLE = 22,            // index 1: GD_IDLE calls on for this object; 0: off
};
