/*
 * Implements the audio-side base object. The constructor fills the embedded record the host sees,
 * and the host then drives the object through dispatchEffectClass, which forwards each opcode to
 * the virtual dispatcher. open asks the host for the pin count and builds one SEPin per audio-side
 * pin from the module's pin table. Processing runs through the function held in m_sub_process,
 * whose code address also sits in the record; setSubProcess keeps the two in step. Events,
 * including calls queued by RunDelayed, return through private_HandleEvent to HandleEvent, and
 * every request to the host leaves through CallHost.
 */
#include <se_sdk2/SEModule_base.h>

#include <new>

namespace {

constexpr const char* kSource = "se_sdk2/SEModule_base";

// Shared by every object of the plug-in and rewritten by each MD_GET_PROCESS_INFO; the host reads it
// before it asks again.
SEProcessInfo s_process_info;

// Returns only the first word of the member-function pointer, the code address; the object
// adjustment is dropped.
template <typename MemberFn>
void* CodeAddress(MemberFn fn) {
    return my_delegate<MemberFn>(fn).RawPointer();
}

// Only pins with an audio-side index get an SEPin object; getPin indices count these pins alone.
bool GetsPinObject(const SEPinProperties& properties) { return SE_HasAudioSideIndex(properties.flags); }

// The host calls process_idle (and the event entry, checked in the constructor) by its code address as
// a plain cdecl function.
static_assert(se_sdk2::IsProcessFunction<decltype(&SEModule_base::process_idle)>::value, SE_PROCESS_FUNCTION_FORM);

}  // namespace

// The record's object field was set to the owning object in the constructor, so this cast recovers
// it.
intptr_t SE_CDECL dispatchEffectClass(SEMod_struct_base2* e, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt) {
    return static_cast<SEModule_base*>(e->object)->dispatcher(opcode, index, value, ptr, opt);
}

// Overwrites each field it names; the record is cleared beforehand by getPinProperties_clean when
// called from open.
void FillPinProperties(const SEPinDescription& row, void* member, SEPinProperties* properties) {
    properties->variable_address = member;
    properties->direction = row.direction;
    properties->datatype = row.datatype;
    properties->name = row.name;
    properties->default_value = row.default_value;
    properties->datatype_extra = row.datatype_extra;
    properties->flags = row.flags;
}

void FillPinProperties(const SEPinDescription& row, se_sdk2::PinMember member, SEPinProperties* properties) {
    SE_CHECK_ADVISED(member.datatype == row.datatype, "member.datatype == row.datatype", kSource,
                     "the pin row's data type is not the one the member was bound for with se_sdk2::Member<>");
    FillPinProperties(row, member.address, properties);
}

// Clearing the record first leaves every field not set below zero or null.
SEModule_base::SEModule_base(SEHostCallback host_callback, void* host_ptr)
    : m_host_callback(host_callback), m_pins(nullptr) {
    // Here rather than beside process_idle's check: the event entry is not public.
    static_assert(se_sdk2::IsEventEntry<decltype(&SEModule_base::private_HandleEvent)>::value,
                  "the event entry is declared `void SE_CDECL private_HandleEvent(SeEvent* e)`");
    std::memset(&m_aeffect, 0, sizeof m_aeffect);
    m_aeffect.magic = SE_AUDIO_MAGIC;
    // Every object starts on process_idle; m_sub_process and sub_process_ptr must always name the
    // same function, which setSubProcess maintains.
    m_sub_process = my_delegate<process_function_ptr>(&SEModule_base::process_idle);
    m_aeffect.sub_process_ptr = m_sub_process.RawPointer();
    m_aeffect.event_handler_ptr = CodeAddress(&SEModule_base::private_HandleEvent);
    m_aeffect.dispatcher_ptr = dispatchEffectClass;
    m_aeffect.host_ptr = host_ptr;
    m_aeffect.object = this;
    m_aeffect.version = 1;
    // Placeholders until MD_SET_SAMPLERATE and MD_SET_BLOCKSIZE arrive, which come before open.
    m_sample_rate = 44100.0f;
    m_frames_per_block = 1024;
}

SEModule_base::~SEModule_base() { delete[] m_pins; }

void SEModule_base::OnPlugStateChange(SEPin*) {}

void SEModule_base::HandleEvent(SeEvent* e) {
    SE_CHECK(e->time_stamp == SampleClock(), "e->time_stamp == SampleClock()", kSource);
    switch (e->event_type) {
        case EV_PIN_STATUS:
            // For this event, ptr_value carries the pin's audio-side index rather than an address.
            getPin(static_cast<int32_t>(reinterpret_cast<intptr_t>(e->ptr_value)))
                ->OnStatusUpdate(static_cast<state_type>(e->int_value1));
            break;
        case EV_MIDI:
            OnMidiData(e->time_stamp, static_cast<uint32_t>(e->int_value1), static_cast<int16_t>(e->int_value2));
            break;
        case EV_RUN_DELAYED: {
            // Rebuilds the member pointer from the bare code address with a zero adjustment,
            // matching what RunDelayed sent; a virtual function resolves through this object's
            // table.
            const delayed_function_ptr fn = my_delegate<delayed_function_ptr>::FromRawPointer(e->ptr_value).get();
            (this->*fn)();
            break;
        }
        default:
            break;
    }
}

intptr_t SEModule_base::dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (opcode) {
        case MD_OPEN:
            open();
            return 0;
        case MD_CLOSE:
            close();
            // The object is gone after this line, so nothing may touch a member before returning.
            delete this;
            return 1;
        case MD_SET_SAMPLERATE:
            setSampleRate(opt);
            return 0;
        case MD_SET_BLOCKSIZE:
            setBlockSize(value);
            return 0;
        case MD_GET_PIN_PROPERTIES: {
            const bool described = getPinProperties(index, static_cast<SEPinProperties*>(ptr));
            // A pin stored in the patch must also be private, an output, or a UI communication
            // pin.
            SE_CHECK((((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 ||
                         (((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 ||
                         ((SEPinProperties*)ptr)->direction == DR_OUT ||
                         (((SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0,
                     "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags "
                     "& IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( "
                     "(SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0",
                     kSource);
            return described ? 1 : 0;
        }
        case MD_RESUME:
            Resume();
            if (index > 0) {
                VoiceReset(index);
            }
            return 0;
        case MD_GUI_NOTIFY:
            OnGuiNotify(value, index, ptr);
            return 0;
        // s_process_info is shared by all objects, so the host must read it before the next
        // MD_GET_PROCESS_INFO. It gets the address of m_sub_process itself, both words, not just
        // the code address.
        case MD_GET_PROCESS_INFO:
            s_process_info.one = 1;
            s_process_info.reference_bytes = static_cast<int32_t>(sizeof m_sub_process);
            s_process_info.reference = &m_sub_process;
            s_process_info.form = SE_REFERENCE_FORM_MEMBER;
            return reinterpret_cast<intptr_t>(&s_process_info);
        case MD_REFUSED_GET_PIN_BUFFER:
        case MD_REFUSED_SLEEP:
            // Never accepted from a host; a host that sends them has confused them with callback opcodes.
            SE_CHECK(false, "false", kSource);
            return 0;
        default:
            return 0;
    }
}

void SEModule_base::open() {
    // With no host callback CallHost answers 0, so no pins are allocated and the loop below
    // creates none.
    const int32_t count = static_cast<int32_t>(CallHost(HC_GET_PIN_COUNT));
    if (count > 0) {
        m_pins = new SEPin[count];
    }
    SEPinProperties properties;
    int32_t i = 0;
    int32_t created = 0;
    // Walks the module's pin table until getPinProperties answers false or count pins exist. For
    // example, count 5 with rows 0 to 2 audio-side pins creates pins 0 to 2 here.
    while (getPinProperties_clean(i, &properties) && created < count) {
        if (GetsPinObject(properties)) {
            m_pins[created].Init(this, created, static_cast<EPlugDataType>(properties.datatype),
                                 properties.variable_address);
            ++created;
        }
        ++i;
    }
    // Rereads the last row walked; if it auto-repeats, the remaining slots copy its data type with
    // no member, so each pin keeps its value in its own storage. Continuing the example, pins 3
    // and 4 are made this way.
    if (i > 0) {
        getPinProperties_clean(i - 1, &properties);
        if (GetsPinObject(properties) && (properties.flags & IO_AUTO_REPEAT) != 0) {
            while (created < count) {
                m_pins[created].Init(this, created, static_cast<EPlugDataType>(properties.datatype), nullptr);
                ++created;
            }
        }
    }
}

void SEModule_base::close() {}
void SEModule_base::setSampleRate(float sample_rate) { m_sample_rate = sample_rate; }
void SEModule_base::setBlockSize(int32_t block_size) { m_frames_per_block = block_size; }
float SEModule_base::getSampleRate() { return m_sample_rate; }
int32_t SEModule_base::getBlockSize() { return m_frames_per_block; }
bool SEModule_base::getPinProperties(int32_t, SEPinProperties*) { return false; }
bool SEModule_base::getName(char*) { return false; }
bool SEModule_base::getUniqueId(char*) { return false; }
void SEModule_base::Resume() {}
void SEModule_base::VoiceReset(int32_t) {}
void SEModule_base::OnMidiData(uint32_t, uint32_t, int16_t) {}
void SEModule_base::OnGuiNotify(int32_t, int32_t, void*) {}

intptr_t SEModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // Returns 0 without a callback, so SampleClock then reads 0 and every host query answers 0.
    if (m_host_callback == nullptr) {
        return 0;
    }
    return m_host_callback(&m_aeffect, opcode, index, value, ptr, opt);
}

uint32_t SEModule_base::SampleClock() { return static_cast<uint32_t>(CallHost(HC_GET_SAMPLE_CLOCK)); }

SEPin* SEModule_base::getPin(int32_t index) {
    SE_CHECK_ADVISED(m_pins != 0, "m_pins != 0", kSource,
                     "no pins yet: call SEModule_base::open() first thing in the module's open(), and getPin only "
                     "after it; a module without audio-side pins has none to get");
    return &m_pins[index];
}

bool SEModule_base::getPinProperties_clean(int32_t index, SEPinProperties* properties) {
    // Clearing matters because a module fills only some fields; an unset variable_address stays
    // null, which makes SEPin::Init give the pin its own storage.
    std::memset(properties, 0, sizeof *properties);
    return getPinProperties(index, properties);
}

void SEModule_base::setSubProcess(process_function_ptr fn) {
    const my_delegate<process_function_ptr> requested(fn);
    // Compares both words, so reinstalling the same function never sends HC_PROCESS_CHANGED.
    if (requested == m_sub_process) {
        return;
    }
    m_sub_process = requested;
    m_aeffect.sub_process_ptr = m_sub_process.RawPointer();
    CallHost(HC_PROCESS_CHANGED);
}

void SE_CDECL SEModule_base::process_idle(int32_t, int32_t) {}

void SEModule_base::AddEvent(uint32_t p_time_stamp, int32_t event_type, int32_t int_value1, int32_t int_value2,
                             void* ptr_value) {
    SE_CHECK(p_time_stamp >= SampleClock(), "p_time_stamp >= SampleClock()", kSource);
    // The event lives on the stack only for the HC_QUEUE_EVENT call.
    SeEvent event(p_time_stamp, event_type, int_value1, int_value2, ptr_value);
    CallHost(HC_QUEUE_EVENT, 0, 0, &event, 0.0f);
}

void SEModule_base::RunDelayed(uint32_t time_stamp, delayed_function_ptr fn) {
    // Only the code address travels in the event, so fn must need no object adjustment;
    // HandleEvent rebuilds it with adjustment 0.
    AddEvent(time_stamp, EV_RUN_DELAYED, 0, 0, my_delegate<delayed_function_ptr>(fn).RawPointer());
}

void SE_CDECL SEModule_base::private_HandleEvent(SeEvent* e) { HandleEvent(e); }
