/// @file
/// Compile-time test that a member function has the form the host calls as a processing function:
/// `void SE_CDECL f(int32_t buffer_offset, int32_t sample_frames)`.
///
/// On 32-bit Windows a member function without SE_CDECL is thiscall (object in ECX, arguments popped by
/// the callee), and GCC converts such a member pointer to the cdecl type without a word. The host calls
/// the code address as a cdecl function, so the module would read its object from the wrong place. The
/// attribute is part of the pointer's type, though, and a partial specialisation can tell the two apart.
/// Elsewhere SE_CDECL is empty and every matching member function passes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "abi/callconv.h"
#include "abi/event.h"

namespace se_sdk2 {

template <class MemberFn>
struct IsProcessFunction : std::false_type {};
template <class Module>
struct IsProcessFunction<void (SE_CDECL Module::*)(int32_t, int32_t)> : std::true_type {};

/// The event entry's form: `void SE_CDECL name(SeEvent* e)`, called by the host as a plain function.
template <class MemberFn>
struct IsEventEntry : std::false_type {};
template <class Module>
struct IsEventEntry<void (SE_CDECL Module::*)(SeEvent*)> : std::true_type {};

/// The text every refusal shows: what is wrong and how to write it.
#define SE_PROCESS_FUNCTION_FORM                                                                              \
  "a processing function must be declared `void SE_CDECL name(int32_t buffer_offset, int32_t "                \
  "sample_frames)`: without SE_CDECL, 32-bit Windows compiles it as thiscall and the host's call would pass " \
  "the object where the function does not look for it (declare it SE_CDECL)"

}  // namespace se_sdk2
