/// @file
/// Export and calling-convention macros shared by every header of the binary contract.
///
/// Every entry point that crosses the boundary, in either direction, is a plain function with the
/// caller-cleans convention (cdecl) on 32-bit x86. Member functions whose code address the host calls
/// directly (processing functions, the event entry) must carry SE_CDECL too: on 32-bit Windows the
/// compiler would otherwise give them thiscall, with the object in ECX instead of on the stack.
#pragma once

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#  if defined(_MSC_VER)
#    define SE_CDECL __cdecl
#  else
/// The reserved spelling: <windows.h> defines `cdecl` as an empty macro, which would turn
/// __attribute__((cdecl)) into an empty attribute list, and the function silently into thiscall.
#    define SE_CDECL __attribute__((__cdecl__))
#  endif
#else
/// On x86-64 (System V and Windows) and on 32-bit Linux, member functions already take the object as
/// an ordinary first argument.
#  define SE_CDECL
#endif

#if defined(_WIN32)
#  define SE_EXPORT __declspec(dllexport)
#else
#  define SE_EXPORT __attribute__((visibility("default")))
#endif

/// True when pointers are 32 bits wide: the records then have the exact layout of the contract.
#if defined(__SIZEOF_POINTER__)
#  define SE_POINTER_BYTES __SIZEOF_POINTER__
#elif defined(_WIN64)
#  define SE_POINTER_BYTES 8
#else
#  define SE_POINTER_BYTES 4
#endif
