# cmake --install <build> --prefix P:
#   P/include/se_sdk2/...              the framework's headers (<se_sdk2/SEModule_base.h>, <se_sdk2/abi/all.h>)
#   P/share/se_sdk2/src/               the framework's sources, compiled into each plug-in
#   P/lib/cmake/se_sdk2/               the CMake package: se::sdk2, se_add_plugin, se_add_validate_test,
#                                      and toolchains/ for Linux i386 and 32/64-bit Windows
#   P/bin/plughost                     the command-line host and validator (where it is built)
#   P/include/sehost/, P/lib/se_sdk2/  the in-process test API (<sehost/testing.h>) on the host core, for the
#                                      build machine: the target se::testing (SeTesting.cmake)
#   P/share/doc/se_sdk2/reference/     the reference pages, where Doxygen is installed
#   P/share/se_sdk2/templates/module/  a complete module to start from
#   P/share/doc/se_sdk2/               the guide and the patch file format
#   P/share/se_sdk2/check-pe.sh        checks a Windows plug-in file as the host will meet it
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(SE_INSTALL_SOURCEDIR ${CMAKE_INSTALL_DATADIR}/se_sdk2/src)
set(SE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/se_sdk2)
set(SE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
# Where python/ puts the sehost module (SE_PYTHON_INSTALL_DIR), for the template's Python test.
if(SE_PYTHON_INSTALL_DIR)
    set(SE_INSTALL_PYTHONDIR ${SE_PYTHON_INSTALL_DIR})
else()
    set(SE_INSTALL_PYTHONDIR ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages)
endif()

# The sdk_version number, read from the header that defines it for the plug-ins.
file(STRINGS ${PROJECT_SOURCE_DIR}/se_sdk2/include/se_sdk2/SEModuleMain.h sdk_version_line
     REGEX "constexpr int32_t SE_SDK_VERSION = [0-9]+;")
string(REGEX REPLACE ".*SE_SDK_VERSION = ([0-9]+).*" "\\1" SE_SDK_VERSION "${sdk_version_line}")
if(NOT SE_SDK_VERSION MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SE_SDK_VERSION not found in se_sdk2/include/se_sdk2/SEModuleMain.h")
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/se_sdk2/include/se_sdk2 DESTINATION ${SE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/se_sdk2/ DESTINATION ${SE_INSTALL_SOURCEDIR}
        FILES_MATCHING PATTERN "*.cpp" PATTERN "include" EXCLUDE)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/se_sdk2Config.cmake.in
    ${PROJECT_BINARY_DIR}/se_sdk2Config.cmake
    INSTALL_DESTINATION ${SE_INSTALL_CMAKEDIR}
    PATH_VARS SE_INSTALL_INCLUDEDIR SE_INSTALL_SOURCEDIR SE_INSTALL_CMAKEDIR SE_INSTALL_BINDIR SE_INSTALL_PYTHONDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/se_sdk2ConfigVersion.cmake
    COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES
    ${PROJECT_BINARY_DIR}/se_sdk2Config.cmake
    ${PROJECT_BINARY_DIR}/se_sdk2ConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/SeSdk2Targets.cmake
    ${PROJECT_SOURCE_DIR}/cmake/SePlugin.cmake
    ${PROJECT_SOURCE_DIR}/cmake/SeCheckPlugin.cmake
    DESTINATION ${SE_INSTALL_CMAKEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/cmake/toolchains DESTINATION ${SE_INSTALL_CMAKEDIR}
        USE_SOURCE_PERMISSIONS)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/module DESTINATION ${CMAKE_INSTALL_DATADIR}/se_sdk2/templates)
install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-a-module.md ${PROJECT_SOURCE_DIR}/docs/patch-format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/check-pe.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/se_sdk2)

# The test API and the host core under it, static libraries for the machine this package was built on.
if(TARGET sehost_testing)
    install(TARGETS sehost sehost_testing ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/se_sdk2)
    install(FILES ${PROJECT_SOURCE_DIR}/host/include/sehost/host.h ${PROJECT_SOURCE_DIR}/host/include/sehost/patch_checks.h
                  ${PROJECT_SOURCE_DIR}/host/testing/include/sehost/testing.h
            DESTINATION ${SE_INSTALL_INCLUDEDIR}/sehost)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/SeTesting.cmake DESTINATION ${SE_INSTALL_CMAKEDIR})
endif()

# The reference pages, made at install time where Doxygen is there (the docs target).
if(TARGET docs)
    install(CODE "
        execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${PROJECT_BINARY_DIR}\" --target docs
                        RESULT_VARIABLE se_docs_result OUTPUT_QUIET ERROR_QUIET)
        if(NOT se_docs_result EQUAL 0)
            message(STATUS \"The reference pages could not be built (docs target); installing without them\")
        endif()")
    install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference OPTIONAL)
else()
    install(CODE "message(STATUS \"Doxygen was not found when this build was configured: the reference pages are not installed\")")
endif()

if(TARGET plughost)
    install(TARGETS plughost RUNTIME DESTINATION ${SE_INSTALL_BINDIR})
elseif(NOT SE_FRAMEWORK_ONLY)
    message(STATUS "plughost is not part of this build: `cmake --install` leaves out P/${SE_INSTALL_BINDIR}/plughost")
endif()

if(SE_TOP_LEVEL)
    # cpack -G DEB in the build folder: a Debian package of the same files.
    set(CPACK_PACKAGE_NAME se-sdk2)
    set(CPACK_PACKAGE_VENDOR "se_sdk2 developers")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Module framework for the modular synthesizer host, with its CMake package and validator")
    set(CPACK_PACKAGE_CONTACT "se_sdk2 developers <se_sdk2@localhost>")
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "cmake (>= 3.20), g++")
    if(TARGET plughost)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsndfile1, libsmf0")
    endif()
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    include(CPack)
endif()
