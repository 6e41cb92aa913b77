# se_add_plugin(<name> SOURCES ...): a plug-in library <name>.sem in ${SE_PLUGIN_DIR}, built on the
# framework, exporting only getModuleProperties and makeModule.
function(se_add_plugin name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE se::sdk2)
    # Set by a toolchain file for code generation that only the plug-ins get (cmake/toolchains/).
    target_compile_options(${name} PRIVATE ${SE_PLUGIN_COMPILE_OPTIONS})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        SUFFIX ".sem"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${SE_PLUGIN_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${SE_PLUGIN_DIR})
    if(WIN32)
        # A .sem file stands alone in the host's modules folder: the C and C++ runtimes go inside it.
        target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
    set_property(GLOBAL APPEND PROPERTY SE_PLUGINS ${name})
endfunction()
