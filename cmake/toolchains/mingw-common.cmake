# Shared part of the two mingw-w64 toolchains; SE_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX-threads flavour of the runtime: complete <thread>/<mutex> support. Plug-ins (SePlugin.cmake)
# and programs (below) link the runtimes statically, so no runtime DLL has to travel with them.
set(CMAKE_C_COMPILER ${SE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${SE_MINGW_TRIPLE})
# Installed with the framework (<prefix>/lib/cmake/se_sdk2/toolchains/), the toolchain lets
# find_package(se_sdk2) look in its own prefix too: packages are otherwise looked for under the target
# system's root alone.
get_filename_component(se_package_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(EXISTS ${se_package_dir}/se_sdk2Config.cmake)
    get_filename_component(se_prefix ${se_package_dir}/../../.. ABSOLUTE)
    list(APPEND CMAKE_FIND_ROOT_PATH ${se_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${SE_MINGW_TRIPLE}/lib/pkgconfig")

# Programs (test runners) carry their runtimes too, so that they start under Wine from the build tree.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

include(${CMAKE_CURRENT_LIST_DIR}/gtest/use-source-gtest.cmake)
