# Building and validating plug-ins on the framework (needs the targets of SeSdk2Targets.cmake).
#
# se_add_plugin(<name> SOURCES <file>... [CONTRACT <file>] [OUTPUT_DIRECTORY <dir>])
#   A plug-in library <name>.sem built on se::sdk2, exporting only getModuleProperties and makeModule.
#   It lands in OUTPUT_DIRECTORY, else in ${SE_PLUGIN_OUTPUT_DIRECTORY} when that is set, else in
#   <build>/plugins. CONTRACT names the plug-in's contract file (what its modules promise beyond the
#   binary contract, checked by `plughost validate`); it is copied beside the .sem as
#   <name>.contract.json, where the validator looks for it.
#   In a build for Windows it also registers the CTest test check_pe_<name>: check-pe.sh on the built
#   file (format, exports, DllMain, imports, and on 32-bit Windows the cdecl entry points), so that
#   `ctest` in a cross build checks each plug-in as the host will meet it. A cross build turns testing on
#   for that. A Linux build for another machine (linux-i386) registers check_elf_<name> instead: the
#   format and the exports.
#
# se_add_validate_test(<name> [SEED <n>] [STRICTNESS <1..10>] [WARNINGS_AS_ERRORS])
#   Registers `plughost validate <name>.sem --seed <n> --strictness <n>` with CTest as the test
#   validate_<name> (defaults: seed 1, strictness 5). The contract beside the .sem is used. With
#   WARNINGS_AS_ERRORS a warning fails the test too (--warnings-as-errors). Needs
#   plughost, a program for the build machine, and a plug-in that the build machine can load: in a cross
#   build the plug-in's own checks (check_pe_<name>) stand in for it, and the configure log says so.
#
# se_install_plugin(<name> DESTINATION <dir>)
#   Installs <name>.sem and its contract file into <dir>.

# check-pe.sh: beside this file's folder in the source tree (scripts/), or in the installed package
# (<prefix>/share/se_sdk2/, this file being in <prefix>/lib/cmake/se_sdk2/).
foreach(candidate ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-pe.sh ${CMAKE_CURRENT_LIST_DIR}/../../../share/se_sdk2/check-pe.sh)
    if(NOT SE_CHECK_PE_SCRIPT AND EXISTS ${candidate})
        get_filename_component(SE_CHECK_PE_SCRIPT ${candidate} ABSOLUTE)
    endif()
endforeach()
set(_SE_PLUGIN_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR})
# A cross build runs no validator, but ctest there still checks the plug-ins it built.
if(CMAKE_CROSSCOMPILING)
    enable_testing()
endif()

function(se_add_plugin name)
    cmake_parse_arguments(ARG "" "CONTRACT;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "se_add_plugin(${name}): SOURCES is empty")
    endif()
    if(NOT TARGET se::sdk2)
        message(FATAL_ERROR "se_add_plugin(${name}): no se::sdk2 target (find_package(se_sdk2 CONFIG REQUIRED) first)")
    endif()
    if(ARG_OUTPUT_DIRECTORY)
        set(output_dir ${ARG_OUTPUT_DIRECTORY})
    elseif(SE_PLUGIN_OUTPUT_DIRECTORY)
        set(output_dir ${SE_PLUGIN_OUTPUT_DIRECTORY})
    else()
        set(output_dir ${CMAKE_BINARY_DIR}/plugins)
    endif()

    add_library(${name} MODULE ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE se::sdk2)
    # Set by a toolchain file for code generation that only the plug-ins get (cmake/toolchains/).
    target_compile_options(${name} PRIVATE ${SE_PLUGIN_COMPILE_OPTIONS})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        SUFFIX ".sem"
        CXX_STANDARD 17
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${output_dir}
        RUNTIME_OUTPUT_DIRECTORY ${output_dir})
    if(WIN32)
        # A .sem file stands alone in the host's modules folder: the C and C++ runtimes go inside it.
        target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    elseif(NOT APPLE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        # Hidden visibility leaves out the plug-in's own symbols, but not instantiations of the standard
        # library's templates, which it declares visible: the version script exports the entry points alone.
        set(exports ${CMAKE_BINARY_DIR}/se_plugin_exports.map)
        if(NOT EXISTS ${exports})
            file(WRITE ${exports} "{\n  global: getModuleProperties; makeModule;\n  local: *;\n};\n")
        endif()
        target_link_options(${name} PRIVATE -Wl,--version-script=${exports})
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports})
    endif()
    if(ARG_CONTRACT)
        get_filename_component(contract ${ARG_CONTRACT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        if(NOT EXISTS ${contract})
            message(FATAL_ERROR "se_add_plugin(${name}): no contract file ${contract}")
        endif()
        set_target_properties(${name} PROPERTIES SE_CONTRACT_FILE ${contract})
        target_sources(${name} PRIVATE ${contract})
        set_source_files_properties(${contract} PROPERTIES HEADER_FILE_ONLY ON)
        # The copy runs after a link; an edited contract relinks, so the copy beside the .sem never lags.
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${contract})
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${contract} ${output_dir}/${name}.contract.json
            VERBATIM)
    endif()
    set_property(GLOBAL APPEND PROPERTY SE_PLUGINS ${name})
    if(WIN32)
        _se_add_pe_test(${name})
    elseif(CMAKE_CROSSCOMPILING AND NOT APPLE)
        _se_add_elf_test(${name})
    endif()
endfunction()

# check_elf_<name>: a Linux plug-in built for another machine (linux-i386), checked for its format and
# exports (SeCheckPlugin.cmake).
function(_se_add_elf_test name)
    find_program(SE_NM NAMES ${CMAKE_NM} nm)
    add_test(NAME check_elf_${name}
             COMMAND ${CMAKE_COMMAND} -DPLUGIN=$<TARGET_FILE:${name}> -DPOINTER_BYTES=${CMAKE_SIZEOF_VOID_P}
                     -DNM=${SE_NM} -P ${_SE_PLUGIN_MODULE_DIR}/SeCheckPlugin.cmake)
    set_tests_properties(check_elf_${name} PROPERTIES LABELS "cross;check_elf")
endfunction()

# check_pe_<name>: the built Windows file checked as the host will meet it.
function(_se_add_pe_test name)
    find_program(SE_BASH bash)
    if(NOT SE_CHECK_PE_SCRIPT OR NOT SE_BASH)
        message(STATUS "se_add_plugin(${name}): no check_pe_${name} test: check-pe.sh or bash not found")
        return()
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(machine i386)
    else()
        set(machine x86-64)
    endif()
    add_test(NAME check_pe_${name} COMMAND ${SE_BASH} ${SE_CHECK_PE_SCRIPT} --machine ${machine} $<TARGET_FILE:${name}>)
    set_tests_properties(check_pe_${name} PROPERTIES LABELS "cross;check_pe")
endfunction()

# The plughost that runs on the build machine, into <var>: this build's own, else SE_PLUGHOST_EXECUTABLE
# (an installed one), else empty.
function(_se_plughost var)
    if(TARGET plughost)
        set(${var} $<TARGET_FILE:plughost> PARENT_SCOPE)
    elseif(SE_PLUGHOST_EXECUTABLE)
        set(${var} ${SE_PLUGHOST_EXECUTABLE} PARENT_SCOPE)
    else()
        set(${var} "" PARENT_SCOPE)
    endif()
endfunction()

function(se_add_validate_test name)
    cmake_parse_arguments(ARG "WARNINGS_AS_ERRORS" "SEED;STRICTNESS" "" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "se_add_validate_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(warnings)
    if(ARG_WARNINGS_AS_ERRORS)
        set(warnings --warnings-as-errors)
    endif()
    if(NOT DEFINED ARG_SEED)
        set(ARG_SEED 1)
    endif()
    if(NOT DEFINED ARG_STRICTNESS)
        set(ARG_STRICTNESS 5)
    endif()
    _se_plughost(plughost)
    if(NOT plughost)
        message(STATUS "se_add_validate_test(${name}): no test registered, plughost not found "
                       "(set SE_PLUGHOST_EXECUTABLE)")
        return()
    endif()
    if(CMAKE_CROSSCOMPILING)
        if(WIN32)
            set(instead "; ctest runs check_pe_${name} on it instead")
        elseif(NOT APPLE)
            set(instead "; ctest runs check_elf_${name} on it instead")
        endif()
        message(STATUS "se_add_validate_test(${name}): no validate test, plughost cannot load a plug-in "
                       "built for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}${instead}")
        return()
    endif()
    add_test(NAME validate_${name}
             COMMAND ${plughost} validate $<TARGET_FILE:${name}> --seed ${ARG_SEED} --strictness ${ARG_STRICTNESS}
                     ${warnings})
    set_tests_properties(validate_${name} PROPERTIES LABELS validate)
endfunction()

function(se_install_plugin name)
    cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
    if(NOT ARG_DESTINATION)
        message(FATAL_ERROR "se_install_plugin(${name}): DESTINATION is missing")
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${ARG_DESTINATION} RUNTIME DESTINATION ${ARG_DESTINATION})
    get_target_property(contract ${name} SE_CONTRACT_FILE)
    if(contract)
        install(FILES ${contract} DESTINATION ${ARG_DESTINATION} RENAME ${name}.contract.json)
    endif()
endfunction()
