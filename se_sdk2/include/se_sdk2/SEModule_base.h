/// @file
/// SEModule_base: the base class of every audio-side module object. It embeds the host-visible record,
/// decodes dispatcher opcodes into virtual operations, creates the pins at open, and holds the
/// processing function that the host calls directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "SEPin.h"
#include "abi/all.h"
#include "process_function.h"
#include "se_check.h"

class SEModule_base;

/// Holds one member-function pointer and gives access to its code address: the record carries bare code
/// addresses (the processing function, delayed calls), and this is where a member-function pointer turns
/// into one and back. It stores the pointer; it does not bind an object. On the compilers we build with (Itanium C++
/// ABI, also used by mingw-w64) such a pointer is two words: the code address, then the adjustment added to the object
/// address. For a virtual function the first word is one plus the offset of its slot in the virtual
/// table, so a reference rebuilt from that word dispatches through the object's own table.
template <typename MemberFn>
class my_delegate {
public:
    my_delegate() = default;
    my_delegate(MemberFn fn) : m_fn(fn) {}

    /// A reference to the function at code_address with a zero object adjustment.
    static my_delegate FromRawPointer(void* code_address) {
        Words words{reinterpret_cast<uintptr_t>(code_address), 0};
        my_delegate delegate;
        std::memcpy(&delegate.m_fn, &words, sizeof words);
        return delegate;
    }

    /// The code address: the first word of the stored pointer.
    void* RawPointer() const { return reinterpret_cast<void*>(words().code); }
    intptr_t Adjustment() const { return words().adjustment; }
    MemberFn get() const { return m_fn; }

    bool operator==(const my_delegate& other) const {
        return words().code == other.words().code && words().adjustment == other.words().adjustment;
    }
    bool operator!=(const my_delegate& other) const { return !(*this == other); }

private:
    struct Words {
        uintptr_t code;
        intptr_t adjustment;
    };
    static_assert(sizeof(MemberFn) == sizeof(Words), "member-function pointers are two words");

    Words words() const {
        Words w;
        std::memcpy(&w, &m_fn, sizeof w);
        return w;
    }

    MemberFn m_fn = nullptr;
};

/// Processing function: (buffer_offset, sample_frames). It must be a non-virtual member function of
/// the module class with a zero object adjustment (single inheritance from SEModule_base), declared
/// SE_CDECL: the host calls its code address directly with the object as first argument.
typedef void (SE_CDECL SEModule_base::*process_function_ptr)(int32_t buffer_offset, int32_t sample_frames);
/// A delayed call: a member function of the module without arguments (RunDelayed).
typedef void (SEModule_base::*delayed_function_ptr)();

/// One row of a module's fixed pin table: getPinProperties describes pin `index` from row `index`.
struct SEPinDescription {
    const char* name;
    int32_t direction;  ///< EDirection, or a host value the framework passes through
    EPlugDataType datatype;
    const char* default_value;   ///< or null
    const char* datatype_extra;  ///< list or range text, or null
    int32_t flags = 0;
};

/// Writes row into a cleared record, with the module member that holds the pin's value (or null).
void FillPinProperties(const SEPinDescription& row, void* member, SEPinProperties* properties);

namespace se_sdk2 {

/// The member type in which the host stores the value of a pin of data type `Type`; DT_MIDI pins bind
/// no member (se_sdk2::Member<DT_MIDI>()), and the host's other types have none.
template <EPlugDataType Type>
struct PinMemberType;
template <>
struct PinMemberType<DT_ENUM> {
    using type = int16_t;
};  ///< index of the selected list entry
template <>
struct PinMemberType<DT_BOOL> {
    using type = bool;
};  ///< one byte, 0 or 1
template <>
struct PinMemberType<DT_FSAMPLE> {
    using type = float*;
};  ///< address of the block's sample buffer
template <>
struct PinMemberType<DT_FLOAT> {
    using type = float;
};
template <>
struct PinMemberType<DT_INT> {
    using type = int32_t;
};
template <>
struct PinMemberType<DT_MIDI> {
    using type = void;
};  ///< no member: se_sdk2::Member<DT_MIDI>()

/// A module member bound to a pin, with the data type it was bound for.
struct PinMember {
    void* address;
    EPlugDataType datatype;
};

/// Binds `member` to a pin of data type `Type`. A member of another type does not compile:
/// `Member<DT_ENUM>(m_mode)` with an `int32_t m_mode` is refused, since the host writes 16 bits there.
template <EPlugDataType Type, class T>
PinMember Member(T& member) {
    static_assert(Type != DT_MIDI, "a DT_MIDI pin binds no member: write se_sdk2::Member<DT_MIDI>()");
    static_assert(std::is_same<T, typename PinMemberType<Type>::type>::value,
                  "the member's type is not the one the host writes for this pin data type (se_sdk2::PinMemberType)");
    return PinMember{&member, Type};
}

/// A pin without a member: MIDI, which arrives as events (OnMidiData) and leaves through
/// SEPin::TransmitMIDI. Any other data type needs its member.
template <EPlugDataType Type>
PinMember Member() {
    static_assert(Type == DT_MIDI, "only a DT_MIDI pin goes without a member: bind one with Member<Type>(m_member)");
    return PinMember{nullptr, Type};
}

}  // namespace se_sdk2

/// As above, with a member bound by se_sdk2::Member. Where checks are built in, a row whose data type is
/// not the one the member was bound for is a failed check.
void FillPinProperties(const SEPinDescription& row, se_sdk2::PinMember member, SEPinProperties* properties);

class SEModule_base {
public:
    SEModule_base(SEHostCallback host_callback, void* host_ptr);
    virtual ~SEModule_base();

    /// Virtual operations, in the order of their slots. The tag says when the call comes, as the dispatcher
    /// opcodes are tagged (abi/audio_record.h): [main] from the thread that creates and opens the object,
    /// [event] from event delivery on the thread that runs the object's processing, between two processing
    /// calls, [any] from any thread, one call at a time. No two calls into one object ever overlap.

    /// [event] A pin's status changed (EV_PIN_STATUS): the pin's getPlugIndex and getStatus say which and how.
    virtual void OnPlugStateChange(SEPin* pin);
    /// [event] Decodes one event delivered through the record's event entry (private_HandleEvent).
    virtual void HandleEvent(SeEvent* e);
    /// [main] or [any] by opcode, as tagged in abi/audio_record.h: turns an opcode into the operations below.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    /// [main] MD_OPEN, after the sample rate and block size: creates the pins; a module then picks its
    /// first processing function.
    virtual void open();
    /// [main] MD_CLOSE: the last call before the object deletes itself.
    virtual void close();
    /// [main, before open] MD_SET_SAMPLERATE.
    virtual void setSampleRate(float sample_rate);
    /// [main, before open] MD_SET_BLOCKSIZE.
    virtual void setBlockSize(int32_t block_size);
    /// [any] The values the host set; the host never asks for them.
    virtual float getSampleRate();
    virtual int32_t getBlockSize();
    /// [main] MD_GET_PIN_PROPERTIES, and from open: describes pin `index` into a cleared record.
    virtual bool getPinProperties(int32_t index, SEPinProperties* properties);
    /// Not called by the framework or the host; kept for the slot order. Answers false.
    virtual bool getName(char* name);
    virtual bool getUniqueId(char* id);
    /// [any, after open] MD_RESUME. Does nothing here.
    virtual void Resume();
    /// [any, after open] MD_RESUME with an index above 0, after Resume. Does nothing here.
    virtual void VoiceReset(int32_t voice);
    /// [event] A MIDI message (EV_MIDI) on MIDI input `pin_index`, at time_stamp.
    virtual void OnMidiData(uint32_t time_stamp, uint32_t message, int16_t pin_index);
    /// [any, after open] MD_GUI_NOTIFY: a message from the GUI side; data is valid for the call only.
    virtual void OnGuiNotify(int32_t user_msg_id, int32_t size, void* data);

    SEMod_struct_base2* getAeffect() { return &m_aeffect; }

    /// Every request to the host leaves here; without a callback it answers 0 and calls nothing.
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    /// The present sample clock: the first sample of the running processing call, or the time stamp of
    /// the event being delivered.
    uint32_t SampleClock();

    /// The pin object with audio-side index `index` (not range-checked). Exists only after open.
    SEPin* getPin(int32_t index);

    /// Clears the whole record, then asks getPinProperties.
    bool getPinProperties_clean(int32_t index, SEPinProperties* properties);

    /// Installs fn as the processing function; tells the host (HC_PROCESS_CHANGED) only on a real change.
    void setSubProcess(process_function_ptr fn);
    /// Any member function of the module class; one without SE_CDECL does not compile for 32-bit Windows.
    template <class MemberFn>
    void setSubProcess(MemberFn fn) {
        static_assert(se_sdk2::IsProcessFunction<MemberFn>::value, SE_PROCESS_FUNCTION_FORM);
        setSubProcess(static_cast<process_function_ptr>(fn));
    }
    process_function_ptr getSubProcess() const { return m_sub_process.get(); }

    /// The default processing function: does nothing, leaves the output buffers untouched.
    void SE_CDECL process_idle(int32_t buffer_offset, int32_t sample_frames);

    /// Queues an event for this object through the host (HC_QUEUE_EVENT).
    void AddEvent(uint32_t p_time_stamp, int32_t event_type, int32_t int_value1, int32_t int_value2, void* ptr_value);
    /// Queues a call of fn on this object at time_stamp.
    void RunDelayed(uint32_t time_stamp, delayed_function_ptr fn);
    template <class Module>
    void RunDelayed(uint32_t time_stamp, void (Module::*fn)()) {
        RunDelayed(time_stamp, static_cast<delayed_function_ptr>(fn));
    }

protected:
    /// [event] The event entry: the record's event_handler_ptr holds its code address, and the host calls
    /// it as a plain function (object, event). It forwards to HandleEvent. Not for module code: a module
    /// overrides HandleEvent or the handlers it calls; a derived class may name it only to compare the
    /// address.
    void SE_CDECL private_HandleEvent(SeEvent* e);

    SEHostCallback m_host_callback;
    SEMod_struct_base2 m_aeffect;
    float m_sample_rate;
    int32_t m_frames_per_block;
    SEPin* m_pins;
    my_delegate<process_function_ptr> m_sub_process;
};

/// The dispatcher entry that every record points to: forwards to the object's virtual dispatcher.
intptr_t SE_CDECL dispatchEffectClass(SEMod_struct_base2* e, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt);
