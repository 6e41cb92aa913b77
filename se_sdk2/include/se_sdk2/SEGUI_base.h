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

    /// Virtual operations, in the order of their slots.
    virtual ~SEGUI_base();
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Initialise(bool flag);
    virtual void close();
    virtual void paint(HDC hDC, SEWndInfo* wi);
    virtual void OnLButtonDown(SEWndInfo* wi, unsigned flags, sepoint point);
    virtual void OnLButtonUp(SEWndInfo* wi, unsigned flags, sepoint point);
    virtual void OnMouseMove(SEWndInfo* wi, unsigned flags, sepoint point);
    virtual void OnWindowOpen(SEWndInfo* wi);
    virtual void OnWindowClose(SEWndInfo* wi);
    virtual bool OnIdle();
    virtual void OnNewConnection(int pin_index);
    virtual void OnDisconnect(int pin_index);
    virtual void OnModuleMsg(int user_msg_id, int msg_size, void* msg_data);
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
