# Compiles the editor's files into the module with the project's own generator, tools/embed (target ostrevane-embed,
# which must be added before the build runs; its target name may be defined before or after these calls).

# ostrevane_add_embedded_resources(<target> WEB_DIR <dir> LIBRARY_FILES <react> <react-dom> <babel>
#                                  [NAMESPACE <namespace>])
# A static library <target> with the generated EmbeddedResources.h/.cpp (header on its public include path): the page,
# the tweaks panel, the three library scripts and the three pictures, in that order. Rebuilt whenever any of these
# files or the generator changes.
function(ostrevane_add_embedded_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "WEB_DIR;NAMESPACE" "LIBRARY_FILES")
    if(NOT arg_WEB_DIR)
        message(FATAL_ERROR "ostrevane_add_embedded_resources: WEB_DIR is required")
    endif()
    list(LENGTH arg_LIBRARY_FILES library_count)
    if(NOT library_count EQUAL 3)
        message(FATAL_ERROR "ostrevane_add_embedded_resources: LIBRARY_FILES takes react, react-dom and babel")
    endif()
    if(NOT arg_NAMESPACE)
        set(arg_NAMESPACE "ostrevane::ui::EmbeddedResources")
    endif()

    get_filename_component(web_dir "${arg_WEB_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(inputs "${web_dir}/index.html" "${web_dir}/tweaks-panel.jsx")
    foreach(library IN LISTS arg_LIBRARY_FILES)
        get_filename_component(library "${library}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND inputs "${library}")
    endforeach()
    list(APPEND inputs "${web_dir}/bg.png" "${web_dir}/bg-adv.png" "${web_dir}/knob.png")

    set(output_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    file(MAKE_DIRECTORY "${output_dir}")
    add_custom_command(
        OUTPUT "${output_dir}/EmbeddedResources.h" "${output_dir}/EmbeddedResources.cpp"
        COMMAND ostrevane-embed resources "${output_dir}" "${arg_NAMESPACE}" ${inputs}
        DEPENDS ostrevane-embed ${inputs}
        COMMENT "Embedding the editor's files into ${target}"
        VERBATIM)
    add_library(${target} STATIC "${output_dir}/EmbeddedResources.cpp" "${output_dir}/EmbeddedResources.h")
    target_include_directories(${target} PUBLIC "${output_dir}")
    target_link_libraries(${target} PRIVATE ostrevane_warnings)
    # The embedded files in table order, for tests that compare the table with its sources.
    set_property(TARGET ${target} PROPERTY OSTREVANE_EMBEDDED_FILES "${inputs}")
endfunction()

# ostrevane_embed_binary_header(<header> <namespace> <symbol> <input> [ADD_TO <target>])
# Generates <header> declaring `extern const char <symbol>[]` and `const int <symbol>Size` in <namespace>, and beside
# it the source of the same name ending in .cpp that defines the array. <input> is a target (its built file is
# embedded and rebuilt first) or a file path. ADD_TO compiles the source into <target> and puts the header's folder
# on its include path.
function(ostrevane_embed_binary_header header namespace symbol input)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "ADD_TO" "")
    get_filename_component(header "${header}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    get_filename_component(header_dir "${header}" DIRECTORY)
    get_filename_component(header_stem "${header}" NAME_WLE)
    set(source "${header_dir}/${header_stem}.cpp")
    if(TARGET "${input}")
        set(input_file "$<TARGET_FILE:${input}>")
        set(input_dependency "${input}")
    else()
        get_filename_component(input_file "${input}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        set(input_dependency "${input_file}")
    endif()
    file(MAKE_DIRECTORY "${header_dir}")
    add_custom_command(
        OUTPUT "${header}" "${source}"
        COMMAND ostrevane-embed binary "${header}" "${source}" "${namespace}" "${symbol}" "${input_file}"
        DEPENDS ostrevane-embed ${input_dependency}
        COMMENT "Embedding ${input} as ${namespace}::${symbol}"
        VERBATIM)
    if(arg_ADD_TO)
        target_sources(${arg_ADD_TO} PRIVATE "${source}")
        target_include_directories(${arg_ADD_TO} PRIVATE "${header_dir}")
    endif()
endfunction()
