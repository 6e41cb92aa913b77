/// @file
/// SEGUI_base: the base class of every GUI-side module object. It embeds the host-visible record, turns
/// GUI dispatcher opcodes into virtual operations and gives module code one way back to the host.
#pragma once

#include <cstdint>

#include "SEGUI_Pin.h"
#include "abi/all.h"
#include "platform.h"

/// A host-owned window record passed with paint, mouse, window and capture calls; only carried.
struct SEWndInfo;

/// A point in window coordinates, laid out like POINT.
struct sepoint : public POINT {
    sepoint(int32_t p_x, int32_t p_y) {
        x = p_x;
        y = p_y;
    }
    sepoint(const sepoint& other) = default;
};
static_assert(sizeof(sepoint) == 8, "sepoint is two 32-bit integers");

class SEGUI_base {
public:
    SEGUI_base(SEGuiHostCallback host_callback, void* host_ptr);

    /// Virtual operations, in the order of their slots. Every call comes on the host's GUI thread, one at a
    /// time for all GUI objects of the plug-in; the tag says when, as the GUI opcodes are tagged
    /// (abi/gui_record.h): [created] between GD_INITIALISE and GD_CLOSE, [window] while a window is open.
    virtual ~SEGUI_base();
    /// [created] Turns a GUI opcode into the operations below.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    /// [created] GD_INITIALISE, the first call.
    virtual void Initialise(bool flag);
    /// [created] GD_CLOSE, the last call before the object deletes itself.
    virtual void close();
    /// [window] GD_PAINT: draw into hDC.
    virtual void paint(HDC hDC, SEWndInfo* wi);
    /// [window] GD_LBUTTON_DOWN, GD_LBUTTON_UP, GD_MOUSE_MOVE.
    virtual void OnLButtonDown(SEWndInfo* wi, unsigned flags, sepoint point);
    virtual void OnLButtonUp(SEWndInfo* wi, unsigned flags, sepoint point);
    virtual void OnMouseMove(SEWndInfo* wi, unsigned flags, sepoint point);
    /// [created] GD_WINDOW_OPEN.
    virtual void OnWindowOpen(SEWndInfo* wi);
    /// [window] GD_WINDOW_CLOSE.
    virtual void OnWindowClose(SEWndInfo* wi);
    /// [created, idle on] GD_IDLE, while the object has asked for idle calls: true for more of them.
    virtual bool OnIdle();
    /// [created] GD_NEW_CONNECTION, GD_DISCONNECT: pin `pin_index` was wired or unwired.
    virtual void OnNewConnection(int pin_index);
    virtual void OnDisconnect(int pin_index);
    /// [created] GD_MODULE_MSG: a message from the audio side; msg_data is valid for the call only.
    virtual void OnModuleMsg(int user_msg_id, int msg_size, void* msg_data);
    /// [created] GD_PIN_VALUE_CHANGE: the host changed the pin's value; the pin lives for the call only.
    virtual void OnGuiPinValueChange(SeGuiPin* pin);

    SEGUI_struct_base* getEffect() { return &m_effect; }

    /// Every request to the host leaves here. A null host callback breaks the contract (checked).
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    /// One pin object shared by every GUI object of the plug-in, re-initialised by each call: use the
    /// result at once and never hold two.
    SeGuiPin* getPin(int index);

    void AddGuiPlug(EPlugDataType datatype, EDirection direction, const char* label);
    void SetCapture(SEWndInfo* wi);
    void ReleaseCapture(SEWndInfo* wi);
    bool GetCapture(SEWndInfo* wi);

protected:
    SEGuiHostCallback seaudioMaster;
    SEGUI_struct_base m_effect;
};

/// The GUI dispatcher entry that every GUI record points to.
intptr_t SE_CDECL dispatchEffectClass(SEGUI_struct_base* e, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt);
