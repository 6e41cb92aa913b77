# LV2 bundles of plug-ins, for any LV2 host on Linux (Ardour, Carla, Qtractor, jalv ...).
#
# se_add_lv2_bundle(<name> [OUTPUT_DIRECTORY <dir>] [URI_BASE <uri>] [CV_PORTS])
#   Once the plug-in <name> (made by se_add_plugin) is built, `plughost lv2` writes its bundle
#   <dir>/<name>.lv2 (default <build>/lv2): the modules' Turtle files, the bridge that runs them on the
#   host core, and the .sem itself. Each module's URI is <uri><name>/<module id>; give URI_BASE a URI of
#   your own (https://example.org/lv2/) so that the URIs stay yours. Point LV2_PATH at <dir> (or copy the
#   bundle into ~/.lv2) and `lv2ls` lists the modules. CV_PORTS makes audio-rate settings CV ports (for
#   modular hosts) instead of control ports in their units. Needs plughost for the build machine and a plug-in
#   it can load: in a cross build, or without the bridge, nothing is made and the configure log says why.
function(se_add_lv2_bundle name)
    cmake_parse_arguments(ARG "CV_PORTS" "OUTPUT_DIRECTORY;URI_BASE" "" ${ARGN})
    if(NOT TARGET ${name})
        message(FATAL_ERROR "se_add_lv2_bundle(${name}): no target ${name} (se_add_plugin(${name} ...) first)")
    endif()
    _se_plughost(plughost)
    if(NOT plughost)
        message(STATUS "se_add_lv2_bundle(${name}): no bundle, plughost not found (set SE_PLUGHOST_EXECUTABLE)")
        return()
    endif()
    if(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        message(STATUS "se_add_lv2_bundle(${name}): no bundle, LV2 bundles are made for Linux plug-ins "
                       "built on the machine that makes them")
        return()
    endif()
    if(ARG_OUTPUT_DIRECTORY)
        set(output_dir ${ARG_OUTPUT_DIRECTORY})
    else()
        set(output_dir ${CMAKE_BINARY_DIR}/lv2)
    endif()
    set(uri_option)
    if(ARG_URI_BASE)
        set(uri_option --uri-base ${ARG_URI_BASE})
    endif()
    if(ARG_CV_PORTS)
        list(APPEND uri_option --cv-ports)
    endif()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.lv2.stamp)
    set(bridge_dependency)
    if(TARGET se_lv2_bridge)
        set(bridge_dependency se_lv2_bridge plughost)
    endif()
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${plughost} lv2 $<TARGET_FILE:${name}> -o ${output_dir} ${uri_option}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${name} $<TARGET_FILE:${name}> ${bridge_dependency}
        COMMENT "LV2 bundle ${output_dir}/${name}.lv2"
        VERBATIM)
    add_custom_target(${name}_lv2 ALL DEPENDS ${stamp})
endfunction()
