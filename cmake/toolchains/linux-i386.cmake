# 32-bit x86 Linux with the machine's multilib compiler (g++ -m32). Programs run under qemu-i386: the
# kernel here does not run 32-bit programs itself. Records have the exact 32-bit layout of the contract.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The plug-ins compute on the x87 unit, as the 32-bit Windows build of them does. Everything else (the
# host, the tests and the expected values they compute) uses SSE2, whose float and double arithmetic is
# exact IEEE arithmetic like on x86-64: an x87 keeps intermediate results in wider registers, which
# would make the tests' own oracles depend on register allocation.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(SE_PLUGIN_COMPILE_OPTIONS -mfpmath=387)
foreach(kind SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-m32")
endforeach()
# Programs (the hosts that load the plug-ins: test runners, tools) start with the x87 precision set to
# 53 bits, the state in which a 32-bit Windows process runs and in which the plug-ins' double arithmetic
# (the glide's output flush, the unitizer's digits) gives double results; Linux leaves it at 64 bits.
# Plug-ins inherit the precision of the process that loads them; the coefficient generator sets its
# own rounding on top of it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -mpc64")

# pkg-config reports only 32-bit libraries; the machine's own are 64-bit.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/lib32/pkgconfig:/usr/share/pkgconfig")

find_program(SE_QEMU_I386 NAMES qemu-i386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SE_QEMU_I386})

include(${CMAKE_CURRENT_LIST_DIR}/gtest/use-source-gtest.cmake)
