/// @file
/// The GUI-side object as the host sees it: its record, the GUI dispatcher opcodes and the GUI host
/// callback with its opcodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callconv.h"

struct SEGUI_struct_base;

/// GUI host callback and GUI dispatcher entry share one signature. GH_GET_PIN_TEXT answers an address,
/// so results are pointer-sized (32 bits on 32-bit targets).
typedef intptr_t(SE_CDECL* SEGuiHostCallback)(SEGUI_struct_base* effect, int32_t opcode, int32_t index, int32_t value,
                                              void* ptr, float opt);
typedef intptr_t(SE_CDECL* SEGuiDispatcherFn)(SEGUI_struct_base* effect, int32_t opcode, int32_t index, int32_t value,
                                              void* ptr, float opt);

constexpr int32_t SE_GUI_MAGIC = 0x5345504D;  ///< 'S','E','P','M' from the top byte: 4D 50 45 53 in memory

struct SEGUI_struct_base {
    int32_t magic;    ///< SE_GUI_MAGIC
    int32_t version;  ///< 1
    SEGuiDispatcherFn dispatcher_ptr;
    void* host_ptr;     ///< the host's pointer given to makeModule
    void* object;       ///< the SEGUI_base object
    void* reserved[5];  ///< zero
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

/// GUI dispatcher opcodes, sent by the host on its GUI thread (all GUI objects of a plug-in share one
/// thread). The tag says when the host may send it: [created] any time after makeModule kind 2 until
/// GD_CLOSE, [window] while the panel's window is open (between GD_WINDOW_OPEN and GD_WINDOW_CLOSE).
/// Mouse opcodes carry the mouse flags as the bit pattern of `opt`, not as a number. Every opcode not
/// listed answers 0 and changes nothing.
enum : int32_t {
    GD_INITIALISE = 0,        ///< [created] first call after makeModule: Initialise(index == 1)
    GD_CLOSE = 1,             ///< [created] last call: close, then the object deletes itself; answers 1; the
                              ///< record is gone
    GD_PAINT = 2,             ///< [window] index = HDC, ptr = SEWndInfo*: the object may draw
    GD_LBUTTON_DOWN = 3,      ///< [window] index = x, value = y, ptr = SEWndInfo*, opt = mouse flags
    GD_LBUTTON_UP = 4,        ///< [window] as GD_LBUTTON_DOWN
    GD_MOUSE_MOVE = 5,        ///< [window] as GD_LBUTTON_DOWN
    GD_MODULE_MSG = 6,        ///< [created] OnModuleMsg(value, index, ptr): a message from the audio side,
                              ///< ptr valid for the call
    GD_PIN_VALUE_CHANGE = 7,  ///< [created] index = GUI pin whose value the host changed; the object may read
                              ///< the new value with GH_GET_PIN_VALUE during the call
    GD_WINDOW_OPEN = 8,       ///< [created] ptr = SEWndInfo* of the window that opened
    GD_WINDOW_CLOSE = 9,      ///< [window] ptr = SEWndInfo* of the window that closes
    GD_IDLE = 10,             ///< [created, idle on] answers 1 while the object wants further idle calls; the
                              ///< host must send it only after the object asked with GH_SET_IDLE 1
    GD_NEW_CONNECTION = 11,   ///< [created] index = pin that was wired
    GD_DISCONNECT = 12,       ///< [created] index = pin that was unwired
};

/// GUI host callback opcodes, sent by the object through SEGUI_base::CallHost. The tag says when the
/// object may send it: [created] between GD_INITIALISE and GD_CLOSE, [window] while a window is open.
/// "The host must" states what the object relies on.
enum : int32_t {
    GH_SET_PIN_TEXT = 6,         ///< [created] index = pin, ptr = NUL-terminated text valid for the call: the
                                 ///< host must copy it before it returns
    GH_GET_PIN_TEXT = 7,         ///< [created] index = pin: the host must answer the address of the pin's
                                 ///< NUL-terminated text, valid until the object's next call; the object copies it
    GH_CREATE_PIN = 8,           ///< [created] index = EPlugDataType, value = EDirection, ptr = label
    GH_GET_PIN_VALUE = 14,       ///< [created] index = pin, ptr = 4-byte cell: the host must fill it with the
                                 ///< pin's value (an int32_t or a float, by the pin's data type)
    GH_SET_PIN_VALUE = 15,       ///< [created] index = pin, value = integer value, opt = float value: the host
                                 ///< stores the one that fits the pin's data type
    GH_GET_PIN_EXTRA_DATA = 17,  ///< [created] index = pin; ptr null: the host must answer the capacity needed
                                 ///< in 16-bit characters, NUL included; ptr = buffer of value 16-bit
                                 ///< characters: the host fills it
    GH_SET_CAPTURE = 18,         ///< [window] ptr = SEWndInfo*: the window takes the mouse capture
    GH_RELEASE_CAPTURE = 19,     ///< [window] ptr = SEWndInfo*: the window lets the capture go
    GH_GET_CAPTURE = 20,         ///< [window] ptr = SEWndInfo*: the host must answer nonzero exactly while that
                                 ///< window holds the capture
    GH_SET_IDLE = 22,            ///< [created] index 1: the host must send GD_IDLE to this object from now on;
                                 ///< index 0: it stops
};
