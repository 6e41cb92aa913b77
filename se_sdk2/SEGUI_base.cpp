/*
 * Bridges the host's C-style GUI interface to a C++ class. The constructor fills a zeroed struct
 * with the magic number, version and dispatch function, and stores this in its object field so
 * that dispatchEffectClass can route each host call to the instance's dispatcher. The dispatcher
 * unpacks each opcode's arguments for a virtual handler whose default here does nothing, and
 * CallHost goes the other way through the stored callback.
 */
#include <se_sdk2/SEGUI_base.h>

#include <cstring>

#include <se_sdk2/se_check.h>

namespace {
constexpr const char* kSource = "se_sdk2/SEGUI_base";
// The line under which the missing-callback check has always been reported; kept so that reports stay
// comparable with earlier builds.
constexpr int kMissingCallbackLine = 134;

// One pin shared by every getPin call of every instance: each call re-initialises it, so a pointer
// it answers is only good until the next call.
SeGuiPin s_shared_pin;
}  // namespace

// e->object must be the SEGUI_base the constructor stored there.
intptr_t SE_CDECL dispatchEffectClass(SEGUI_struct_base* e, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt) {
    return static_cast<SEGUI_base*>(e->object)->dispatcher(opcode, index, value, ptr, opt);
}

SEGUI_base::SEGUI_base(SEGuiHostCallback host_callback, void* host_ptr) : seaudioMaster(host_callback) {
    std::memset(&m_effect, 0, sizeof m_effect);
    m_effect.magic = SE_GUI_MAGIC;
    m_effect.dispatcher_ptr = dispatchEffectClass;
    m_effect.object = this;
    m_effect.host_ptr = host_ptr;
    m_effect.version = 1;
}

SEGUI_base::~SEGUI_base() = default;

intptr_t SEGUI_base::dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // The mouse flags travel as the bit pattern of the float argument, not as a number.
    unsigned flags;
    std::memcpy(&flags, &opt, sizeof flags);
    SEWndInfo* const wi = static_cast<SEWndInfo*>(ptr);
    switch (opcode) {
        case GD_INITIALISE:
            Initialise(index == 1);
            return 0;
        case GD_CLOSE:
            close();
            // The instance deletes itself after close(), so it must have been made with new, and
            // neither it nor its struct may be touched after this call.
            delete this;
            return 1;
        case GD_PAINT:
            // The device context handle arrives in the index argument.
            paint(reinterpret_cast<HDC>(static_cast<intptr_t>(index)), wi);
            return 0;
        case GD_LBUTTON_DOWN:
            // The point is built from index and value.
            OnLButtonDown(wi, flags, sepoint(index, value));
            return 0;
        case GD_LBUTTON_UP:
            OnLButtonUp(wi, flags, sepoint(index, value));
            return 0;
        case GD_MOUSE_MOVE:
            OnMouseMove(wi, flags, sepoint(index, value));
            return 0;
        case GD_MODULE_MSG:
            // The handler takes value before index.
            OnModuleMsg(value, index, ptr);
            return 0;
        case GD_PIN_VALUE_CHANGE: {
            // A pin of its own on the stack, not the shared one, living only for this handler
            // call.
            SeGuiPin pin;
            pin.Init(index, this);
            OnGuiPinValueChange(&pin);
            return 0;
        }
        case GD_WINDOW_OPEN:
            OnWindowOpen(wi);
            return 0;
        case GD_WINDOW_CLOSE:
            OnWindowClose(wi);
            return 0;
        case GD_IDLE:
            return OnIdle() ? 1 : 0;
        case GD_NEW_CONNECTION:
            OnNewConnection(index);
            return 0;
        case GD_DISCONNECT:
            OnDisconnect(index);
            return 0;
        // Unknown opcodes answer 0.
        default:
            return 0;
    }
}

void SEGUI_base::Initialise(bool) {}
void SEGUI_base::close() {}
void SEGUI_base::paint(HDC, SEWndInfo*) {}
void SEGUI_base::OnLButtonDown(SEWndInfo*, unsigned, sepoint) {}
void SEGUI_base::OnLButtonUp(SEWndInfo*, unsigned, sepoint) {}
void SEGUI_base::OnMouseMove(SEWndInfo*, unsigned, sepoint) {}
void SEGUI_base::OnWindowOpen(SEWndInfo*) {}
void SEGUI_base::OnWindowClose(SEWndInfo*) {}
bool SEGUI_base::OnIdle() { return false; }
void SEGUI_base::OnNewConnection(int) {}
void SEGUI_base::OnDisconnect(int) {}
void SEGUI_base::OnModuleMsg(int, int, void*) {}
void SEGUI_base::OnGuiPinValueChange(SeGuiPin*) {}

intptr_t SEGUI_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    SE_CHECK_AT(seaudioMaster, "seaudioMaster", kSource, kMissingCallbackLine);
    if (seaudioMaster == nullptr) {
        return 0;  // checks off: a broken host gets nothing rather than a jump through null
    }
    return seaudioMaster(&m_effect, opcode, index, value, ptr, opt);
}

SeGuiPin* SEGUI_base::getPin(int index) {
    s_shared_pin.Init(index, this);
    return &s_shared_pin;
}

void SEGUI_base::AddGuiPlug(EPlugDataType datatype, EDirection direction, const char* label) {
    // The datatype and direction travel in the index and value arguments.
    CallHost(GH_CREATE_PIN, datatype, direction, const_cast<char*>(label));
}

void SEGUI_base::SetCapture(SEWndInfo* wi) { CallHost(GH_SET_CAPTURE, 0, 0, wi); }
void SEGUI_base::ReleaseCapture(SEWndInfo* wi) { CallHost(GH_RELEASE_CAPTURE, 0, 0, wi); }
// A nonzero answer means the capture is held.
bool SEGUI_base::GetCapture(SEWndInfo* wi) { return CallHost(GH_GET_CAPTURE, 0, 0, wi) != 0; }
