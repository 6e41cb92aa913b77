# The framework's targets, defined the same way in this repository's build and in a build that uses the
# installed package (se_sdk2Config.cmake):
#
#   se::sdk2            the framework, with or without contract checks as SE_CHECKS says
#   se::sdk2_checked    the framework with contract checks (SE_CHECKS=1)
#   se::sdk2_unchecked  the framework without them (SE_CHECKS=0)
#   se::abi             the binary contract's headers alone, for hosts
#
# The framework is compiled from source inside the build that uses it, once per build folder: every
# target (x86-64 and i386 Linux, 32-bit and 64-bit Windows) and every build type gets it compiled with
# its own compiler and flags, and nothing prebuilt has to match them. Object libraries, so that every
# unit (the load-time instance handle included) reaches each plug-in whether or not the plug-in's code
# refers to it.
#
# The usage requirements carry what exact results and the binary contract depend on: the language
# standard without compiler extensions, no floating-point contraction (a fused multiply-add would round
# differently from the separate operations, and differently per target), hidden symbols (a plug-in
# exports its two entry points and nothing else) and the checks switch.

# se_sdk2_define_targets(SOURCE_DIR <dir with the .cpp files> INCLUDE_DIR <dir holding se_sdk2/>)
function(se_sdk2_define_targets)
    cmake_parse_arguments(ARG "" "SOURCE_DIR;INCLUDE_DIR" "" ${ARGN})
    if(TARGET se_sdk2_checked)
        return()
    endif()
    set(sources
        ${ARG_SOURCE_DIR}/SEModuleMain.cpp
        ${ARG_SOURCE_DIR}/SEModule_base.cpp
        ${ARG_SOURCE_DIR}/SEPin.cpp
        ${ARG_SOURCE_DIR}/SEGUI_base.cpp
        ${ARG_SOURCE_DIR}/SEGUI_Pin.cpp
        ${ARG_SOURCE_DIR}/platform.cpp
        ${ARG_SOURCE_DIR}/se_check.cpp)

    foreach(variant checked unchecked)
        add_library(se_sdk2_${variant} OBJECT ${sources})
        target_include_directories(se_sdk2_${variant} PUBLIC ${ARG_INCLUDE_DIR})
        target_compile_features(se_sdk2_${variant} PUBLIC cxx_std_17)
        if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
            target_compile_options(se_sdk2_${variant} PUBLIC -ffp-contract=off
                                   -fvisibility=hidden -fvisibility-inlines-hidden)
        endif()
        set_target_properties(se_sdk2_${variant} PROPERTIES
            CXX_STANDARD 17
            CXX_STANDARD_REQUIRED ON
            CXX_EXTENSIONS OFF
            POSITION_INDEPENDENT_CODE ON
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
        if(NOT WIN32)
            target_link_libraries(se_sdk2_${variant} PUBLIC ${CMAKE_DL_LIBS})
        endif()
        add_library(se::sdk2_${variant} ALIAS se_sdk2_${variant})
    endforeach()
    target_compile_definitions(se_sdk2_checked PUBLIC SE_CHECKS=1)
    target_compile_definitions(se_sdk2_unchecked PUBLIC SE_CHECKS=0)

    add_library(se_abi INTERFACE)
    target_include_directories(se_abi INTERFACE ${ARG_INCLUDE_DIR})
    target_compile_features(se_abi INTERFACE cxx_std_17)
    add_library(se::abi ALIAS se_abi)

    # se::sdk2 follows SE_CHECKS where se::sdk2 is first defined; a build that needs both links the
    # variants by name.
    if(NOT DEFINED SE_CHECKS OR SE_CHECKS)
        add_library(se::sdk2 ALIAS se_sdk2_checked)
    else()
        add_library(se::sdk2 ALIAS se_sdk2_unchecked)
    endif()
endfunction()
