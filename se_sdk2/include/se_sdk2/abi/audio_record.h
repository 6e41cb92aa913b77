/// @file
/// The audio-side object as the host sees it: its record, the dispatcher opcodes, the host callback and
/// its opcodes, and the entry points that the host calls directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callconv.h"

struct SEMod_struct_base2;
struct SeEvent;

/// The host callback. The object always passes its own record first. Results that carry an address
/// (HC_GET_PIN_BUFFER) are pointer-sized; on 32-bit targets this is the 32-bit result of the contract.
typedef intptr_t(SE_CDECL* SEHostCallback)(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value,
                                           void* ptr, float opt);

/// The dispatcher entry found in SEMod_struct_base2::dispatcher_ptr. MD_GET_PROCESS_INFO answers an
/// address, so the result is pointer-sized.
typedef intptr_t(SE_CDECL* SEDispatcherFn)(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value,
                                           void* ptr, float opt);

/// The processing function (sub_process_ptr): called as a plain function with the object first.
/// buffer_offset is the index of the first sample within the block buffers, sample_frames the count.
typedef void(SE_CDECL* SEProcessFn)(void* object, int32_t buffer_offset, int32_t sample_frames);

/// The event entry (event_handler_ptr): delivers one queued event, with the sample clock at its stamp.
typedef void(SE_CDECL* SEEventFn)(void* object, SeEvent* event);

constexpr int32_t SE_AUDIO_MAGIC = 0x5345507B;  ///< bytes 7B 50 45 53 in memory

/// Lies inside the module object; makeModule returns its address and the host passes it back on every
/// call. On 64-bit targets each word widens to a pointer.
struct SEMod_struct_base2 {
    int32_t magic;    ///< SE_AUDIO_MAGIC
    int32_t version;  ///< 1
    void* host_ptr;   ///< the host's pointer given to makeModule
    void* object;     ///< the module object
    void* reserved1;  ///< zero
    SEDispatcherFn dispatcher_ptr;
    void* sub_process_ptr;    ///< SEProcessFn now installed; changes at run time (HC_PROCESS_CHANGED)
    void* event_handler_ptr;  ///< SEEventFn
    void* reserved2[4];       ///< zero
};

#if SE_POINTER_BYTES == 4
static_assert(sizeof(SEMod_struct_base2) == 48, "SEMod_struct_base2 is 48 bytes");
static_assert(offsetof(SEMod_struct_base2, host_ptr) == 8, "");
static_assert(offsetof(SEMod_struct_base2, object) == 12, "");
static_assert(offsetof(SEMod_struct_base2, reserved1) == 16, "");
static_assert(offsetof(SEMod_struct_base2, dispatcher_ptr) == 20, "");
static_assert(offsetof(SEMod_struct_base2, sub_process_ptr) == 24, "");
static_assert(offsetof(SEMod_struct_base2, event_handler_ptr) == 28, "");
static_assert(offsetof(SEMod_struct_base2, reserved2) == 32, "");
#else
static_assert(sizeof(SEMod_struct_base2) == 88, "words widen to 8 bytes");
static_assert(offsetof(SEMod_struct_base2, host_ptr) == 8, "");
static_assert(offsetof(SEMod_struct_base2, object) == 16, "");
static_assert(offsetof(SEMod_struct_base2, reserved1) == 24, "");
static_assert(offsetof(SEMod_struct_base2, dispatcher_ptr) == 32, "");
static_assert(offsetof(SEMod_struct_base2, sub_process_ptr) == 40, "");
static_assert(offsetof(SEMod_struct_base2, event_handler_ptr) == 48, "");
static_assert(offsetof(SEMod_struct_base2, reserved2) == 56, "");
#endif
static_assert(offsetof(SEMod_struct_base2, magic) == 0 && offsetof(SEMod_struct_base2, version) == 4, "");

/// What MD_GET_PROCESS_INFO answers: one static record per plug-in, rewritten by every such call. The
/// host must read it before it sends the opcode again to any object of the same plug-in.
struct SEProcessInfo {
    int32_t one;              ///< 1
    int32_t reference_bytes;  ///< size of the stored processing-function reference
    void* reference;          ///< address of the stored reference (first word: the code address)
    int32_t form;             ///< SE_REFERENCE_FORM_MEMBER or SE_REFERENCE_FORM_PLAIN
};
constexpr int32_t SE_REFERENCE_FORM_MEMBER = 1002;  ///< code address, then object adjustment (zero)
constexpr int32_t SE_REFERENCE_FORM_PLAIN = 0;      ///< code address, further words zero (size 12)

#if SE_POINTER_BYTES == 4
static_assert(sizeof(SEProcessInfo) == 16, "info is 16 bytes");
static_assert(offsetof(SEProcessInfo, reference) == 8 && offsetof(SEProcessInfo, form) == 12, "");
#else
static_assert(sizeof(SEProcessInfo) == 24, "");
static_assert(offsetof(SEProcessInfo, reference) == 8 && offsetof(SEProcessInfo, form) == 16, "");
#endif

/// Dispatcher opcodes, sent by the host through dispatcher_ptr. The tag says when the host may send it:
/// [main] from the thread that creates and opens the object, [any] from any thread, one call at a time.
/// Every opcode not listed answers 0 and changes nothing.
enum : int32_t {
    MD_OPEN = 0,                ///< [main] after 2 and 3: the object creates its pins and picks a processing function
    MD_CLOSE = 1,               ///< [main] close, then the object deletes itself; answers 1; the record is gone
    MD_SET_SAMPLERATE = 2,      ///< [main, before open] opt = sample rate in Hz
    MD_SET_BLOCKSIZE = 3,       ///< [main, before open] value = block size in samples
    MD_GET_PIN_PROPERTIES = 6,  ///< [main] index, ptr = cleared SEPinProperties*; answers 1 if described
    MD_RESUME = 8,              ///< [any, after open] Resume, then VoiceReset(index) when index > 0
    MD_GUI_NOTIFY = 12,         ///< [any, after open] OnGuiNotify(value, index, ptr)
    MD_GET_PROCESS_INFO = 13,   ///< [any] answers the address of the plug-in's SEProcessInfo
    /// The numbers of HC_GET_PIN_BUFFER and HC_SLEEP: a host must never send them as dispatcher opcodes
    /// (it has mixed up the two directions). They answer 0; where checks are built in, a failed check.
    MD_REFUSED_GET_PIN_BUFFER = 7,
    MD_REFUSED_SLEEP = 10,
};

/// Host callback opcodes, sent by the object through CallHost. The tag says when the module may send it:
/// [open] during MD_OPEN, [processing] from a processing function, [event] from the event entry, [any]
/// at any time. "The host must" states what the module relies on.
enum : int32_t {
    HC_SET_PIN_STATUS = 0,    ///< [processing, event] index = pin, value = state_type, ptr = clock (number):
                              ///< the host records the status and delivers it to every wired input at that clock
    HC_IS_PIN_CONNECTED = 1,  ///< [any] index = pin; the host must answer nonzero exactly when it is wired
    HC_GET_SAMPLE_CLOCK = 3,  ///< [processing, event] the host answers the clock of the call's first sample,
                              ///< or the time stamp of the event being delivered
    HC_SEND_MIDI = 4,         ///< [processing, event] index = pin, value = packed message, ptr = clock:
                              ///< the host delivers it to every wired MIDI input as EV_MIDI at that clock
    HC_GET_PIN_BUFFER = 7,    ///< [open] index = DT_FSAMPLE pin without a member; the host answers a buffer
                              ///< address valid for the object's life
    HC_GET_BUFFER_START = 8,  ///< [processing, event] index = pin; the host answers the clock of element 0
    HC_SLEEP = 10,            ///< [processing] nothing left to compute; the host may stop calling the
                              ///< processing function until an input changes status or an event is due
    HC_GET_PIN_COUNT = 14,    ///< [open] the host answers its count of audio-side pins (GUI-only pins
                              ///< excluded, IO_AUTO_REPEAT copies included)
    HC_QUEUE_EVENT = 19,      ///< [any, after open] ptr = SeEvent* on the caller's stack: the host copies it
                              ///< during the call and delivers it at its time stamp
    HC_PROCESS_CHANGED = 22,  ///< [open, processing, event] the host re-reads sub_process_ptr and calls the
                              ///< new function from the next processing call on
};
