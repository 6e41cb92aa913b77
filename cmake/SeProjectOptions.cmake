# Compile options of this repository's own targets (framework, example plug-ins, host, tests, benchmarks,
# fuzz harnesses), set per target. Nothing here reaches a build that only uses the framework: what exact
# results need travels with se::sdk2 (SeSdk2Targets.cmake).

# Warnings are errors where this repository's own developers and CI build (the default and sanitize
# presets, scripts/test.sh and scripts/package-check.sh set SE_WERROR), never by default: a user or a
# packager building a release with a newer compiler, whose new warnings we have not seen yet, still gets
# a build. Nothing here reaches an author's build of a plug-in.
option(SE_WERROR "Treat compiler warnings as errors in this repository's own targets" OFF)

# se_apply_project_options(<dir>): every target defined under <dir> and its subfolders, as long as the
# subfolder's sources lie in this repository (GoogleTest compiled from Debian's sources keeps its own).
function(se_apply_project_options dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        if(MSVC)
            target_compile_options(${target} PRIVATE /W4)
        else()
            # No fused multiply-add contraction anywhere: the tests' expected values are computed with the
            # same arithmetic as the plug-ins.
            target_compile_options(${target} PRIVATE -Wall -Wextra -ffp-contract=off)
        endif()
        if(SE_WERROR)
            target_compile_options(${target} PRIVATE $<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>)
        endif()
        get_target_property(standard ${target} CXX_STANDARD)
        if(NOT standard)
            set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
        endif()
        if(SE_SANITIZE)
            target_compile_options(${target} PRIVATE -fsanitize=${SE_SANITIZE} -fno-omit-frame-pointer
                                   -fno-sanitize-recover=all)
            if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "OBJECT_LIBRARY")
                target_link_options(${target} PRIVATE -fsanitize=${SE_SANITIZE})
            endif()
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        string(FIND "${subdir}/" "${PROJECT_SOURCE_DIR}/" position)
        if(position EQUAL 0)
            se_apply_project_options(${subdir})
        endif()
    endforeach()
endfunction()
