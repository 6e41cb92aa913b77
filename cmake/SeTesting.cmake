# se::testing: the in-process test API (<sehost/testing.h>) and the reference host's core under it, as
# installed with the package (static libraries in <libdir>/se_sdk2/, this file in <libdir>/cmake/se_sdk2/).
# They are built for the machine the package was built on: a cross build of a plug-in has no se::testing,
# and its tests run where the plug-in itself can.
get_filename_component(_se_testing_libdir "${CMAKE_CURRENT_LIST_DIR}/../../se_sdk2" ABSOLUTE)
if(NOT TARGET se::testing AND NOT CMAKE_CROSSCOMPILING AND EXISTS "${_se_testing_libdir}/libsehost_testing.a")
    add_library(se::host_core STATIC IMPORTED)
    set_target_properties(se::host_core PROPERTIES
        IMPORTED_LOCATION "${_se_testing_libdir}/libsehost.a"
        INTERFACE_INCLUDE_DIRECTORIES "${SE_SDK2_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}"
        INTERFACE_COMPILE_FEATURES cxx_std_17)
    add_library(se::testing STATIC IMPORTED)
    set_target_properties(se::testing PROPERTIES
        IMPORTED_LOCATION "${_se_testing_libdir}/libsehost_testing.a"
        INTERFACE_LINK_LIBRARIES se::host_core)
endif()
unset(_se_testing_libdir)
