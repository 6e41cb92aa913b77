/// @file
/// Module discovery: the two exported functions, the module description and the pin description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_record.h"
#include "callconv.h"

/// Pin data types. The comment says what the host stores in the member at variable_address.
enum EPlugDataType : int32_t {
    DT_ENUM = 0,     ///< int16_t: index of the selected entry of the datatype_extra list
    DT_MIDI = 2,     ///< no member: MIDI arrives as events and leaves through HC_SEND_MIDI
    DT_BOOL = 4,     ///< one byte, 0 or 1
    DT_FSAMPLE = 5,  ///< float*: address of the pin's sample buffer for the current block
    DT_FLOAT = 6,    ///< float
    DT_INT = 8,      ///< int32_t
};

/// Pin direction. Other values (one module declares 3) are passed through to the host; the framework
/// compares only with DR_OUT.
enum EDirection : int32_t {
    DR_IN = 0,
    DR_OUT = 1,
};

/// Pin flag bits (SEPinProperties::flags). Bits not named here travel to the host unchanged.
enum : int32_t {
    IO_AUTO_REPEAT = 0x8,         ///< last pin only: the host may add more pins of its kind
    IO_PRIVATE = 0x100,           ///< host-interpreted; allows IO_PATCH_STORE on an input
    IO_UI_COMMUNICATION = 0x400,  ///< GUI pin: no audio-side pin object, no audio-side index...
    IO_UI_SHARED = 0x8000,        ///< ...unless this is set too
    IO_PATCH_STORE = 0x10000,     ///< host-interpreted; on inputs only with IO_PRIVATE or a GUI pin
};

/// Status of a pin's value over time.
enum state_type : int32_t {
    ST_STOPPED = 0,    ///< static
    ST_ONE_OFF = 1,    ///< changed once, static again
    ST_STREAMING = 2,  ///< changes sample by sample
};

/// Filled by getModuleProperties. The host owns and clears the record; the plug-in writes the fields.
struct SEModuleProperties {
    const char* name;     ///< module name
    const char* id;       ///< unique id
    const char* about;    ///< about text, lines separated by '\n'
    int32_t flags;        ///< host-interpreted
    int32_t flags_ex;     ///< host-interpreted
    int32_t sdk_version;  ///< framework version the plug-in was built against
};

/// Filled by a module's getPinProperties for one pin. Whoever asks clears the whole record first; a
/// module writes only the fields it uses.
struct SEPinProperties {
    void* variable_address;      ///< module member that holds the value (or the buffer address), or null
    int32_t direction;           ///< EDirection
    int32_t datatype;            ///< EPlugDataType
    const char* name;            ///< pin label
    const char* default_value;   ///< default as text (audio pins in volts), or null
    const char* datatype_extra;  ///< DT_ENUM: "A,B,C"; DT_FSAMPLE input: "max,min,max,min" range; or null
    int32_t flags;               ///< IO_* bits
    int32_t spare;               ///< zero
};

#if SE_POINTER_BYTES == 4
static_assert(sizeof(SEModuleProperties) == 24, "SEModuleProperties is 24 bytes");
static_assert(offsetof(SEModuleProperties, about) == 8, "");
static_assert(offsetof(SEModuleProperties, flags) == 12, "");
static_assert(offsetof(SEModuleProperties, flags_ex) == 16, "");
static_assert(offsetof(SEModuleProperties, sdk_version) == 20, "");
static_assert(sizeof(SEPinProperties) == 32, "SEPinProperties is 32 bytes");
static_assert(offsetof(SEPinProperties, direction) == 4, "");
static_assert(offsetof(SEPinProperties, datatype) == 8, "");
static_assert(offsetof(SEPinProperties, name) == 12, "");
static_assert(offsetof(SEPinProperties, default_value) == 16, "");
static_assert(offsetof(SEPinProperties, datatype_extra) == 20, "");
static_assert(offsetof(SEPinProperties, flags) == 24, "");
static_assert(offsetof(SEPinProperties, spare) == 28, "");
#else
static_assert(sizeof(SEModuleProperties) == 40, "pointers widen to 8 bytes");
static_assert(offsetof(SEModuleProperties, about) == 16, "");
static_assert(offsetof(SEModuleProperties, flags) == 24, "");
static_assert(offsetof(SEModuleProperties, flags_ex) == 28, "");
static_assert(offsetof(SEModuleProperties, sdk_version) == 32, "");
static_assert(sizeof(SEPinProperties) == 48, "pointers widen to 8 bytes");
static_assert(offsetof(SEPinProperties, direction) == 8, "");
static_assert(offsetof(SEPinProperties, datatype) == 12, "");
static_assert(offsetof(SEPinProperties, name) == 16, "");
static_assert(offsetof(SEPinProperties, default_value) == 24, "");
static_assert(offsetof(SEPinProperties, datatype_extra) == 32, "");
static_assert(offsetof(SEPinProperties, flags) == 40, "");
static_assert(offsetof(SEPinProperties, spare) == 44, "");
#endif
static_assert(sizeof(EPlugDataType) == 4 && sizeof(EDirection) == 4 && sizeof(state_type) == 4, "");

/// Kinds of object that makeModule creates.
enum : int32_t {
    SE_KIND_AUDIO = 1,  ///< audio-side object; makeModule returns its SEMod_struct_base2*
    SE_KIND_GUI = 2,    ///< GUI-side object; makeModule returns its SEGUI_struct_base*
};

/// The two exports, as the host sees them. The host calls getModuleProperties with 0, 1, 2 ... and stops
/// at the first false. makeModule returns the new object's record, or null; the host owns the object.
/// The host callback is an SEHostCallback for kind 1 and an SEGuiHostCallback for kind 2.
typedef bool(SE_CDECL* SEGetModulePropertiesFn)(int32_t index, SEModuleProperties* properties);
typedef void*(SE_CDECL* SEMakeModuleFn)(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr);
