# 32-bit Windows (PE32, i386) with mingw-w64: the plug-ins' real target. Nothing built here runs on
# this machine; the .sem files are checked with scripts/check-pe.sh.
set(SE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
