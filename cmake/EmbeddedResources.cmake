# Compiles the editor's files into the module with the project's own generator, tools/embed (target ostrevane-embed,
# which must be added before the build runs; its target name may be defined before or after these calls).

set(_ostrevane_embedded_resources_dir "${CMAKE_CURRENT_LIST_DIR}")

# ostrevane_add_embedded_resources(<target> WEB_DIR <dir> LIBRARY_FILES <react> <react-dom>
#                                  [NAMESPACE <namespace>])
# A static library <target> with the generated EmbeddedResources.h/.cpp (header on its public include path): the
# served page, the compiled tweaks panel, the two library scripts and the three pictures, in that order. The page's
# JSX is compiled here, not in the web view: tools/page/compile-page.mjs runs the lockfile's Babel standalone under
# node over <dir>/index.html and <dir>/tweaks-panel.jsx into <build>/<target>/page/ (index.html, tweaks-panel.js),
# and those files are embedded. Rebuilt whenever any input, the lockfile, the page compiler or the generator changes.
function(ostrevane_add_embedded_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "WEB_DIR;NAMESPACE" "LIBRARY_FILES")
    if(NOT arg_WEB_DIR)
        message(FATAL_ERROR "ostrevane_add_embedded_resources: WEB_DIR is required")
    endif()
    list(LENGTH arg_LIBRARY_FILES library_count)
    if(NOT library_count EQUAL 2)
        message(FATAL_ERROR "ostrevane_add_embedded_resources: LIBRARY_FILES takes react and react-dom")
    endif()
    if(NOT arg_NAMESPACE)
        set(arg_NAMESPACE "ostrevane::ui::EmbeddedResources")
    endif()
    find_program(OSTREVANE_NODE node)
    if(NOT OSTREVANE_NODE)
        message(FATAL_ERROR "Node.js (node) was not found: the build compiles the editor page's JSX with it. "
                            "Install it (scripts/setup.sh does) or point OSTREVANE_NODE at it.")
    endif()

    get_filename_component(repo_root "${_ostrevane_embedded_resources_dir}/.." ABSOLUTE)
    get_filename_component(web_dir "${arg_WEB_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(output_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(page_dir "${output_dir}/page")
    set(page_compiler "${repo_root}/tools/page/compile-page.mjs")
    file(MAKE_DIRECTORY "${page_dir}")
    add_custom_command(
        OUTPUT "${page_dir}/index.html" "${page_dir}/tweaks-panel.js"
        COMMAND "${OSTREVANE_NODE}" "${page_compiler}" "${web_dir}" "${page_dir}"
        DEPENDS "${page_compiler}" "${web_dir}/index.html" "${web_dir}/tweaks-panel.jsx" "${repo_root}/package-lock.json"
        COMMENT "Compiling the editor page's JSX for ${target}"
        VERBATIM)

    set(inputs "${page_dir}/index.html" "${page_dir}/tweaks-panel.js")
    foreach(library IN LISTS arg_LIBRARY_FILES)
        get_filename_component(library "${library}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND inputs "${library}")
    endforeach()
    list(APPEND inputs "${web_dir}/bg.png" "${web_dir}/bg-adv.png" "${web_dir}/knob.png")

    add_custom_command(
        OUTPUT "${output_dir}/EmbeddedResources.h" "${output_dir}/EmbeddedResources.cpp"
        COMMAND ostrevane-embed resources "${output_dir}" "${arg_NAMESPACE}" ${inputs}
        DEPENDS ostrevane-embed ${inputs}
        COMMENT "Embedding the editor's files into ${target}"
        VERBATIM)
    add_library(${target} STATIC "${output_dir}/EmbeddedResources.cpp" "${output_dir}/EmbeddedResources.h")
    target_include_directories(${target} PUBLIC "${output_dir}")
    target_link_libraries(${target} PRIVATE ostrevane_warnings)
    # The embedded files in table order, for tests that compare the table with its sources, and the folder of the
    # compiled page, which the page tests load.
    set_property(TARGET ${target} PROPERTY OSTREVANE_EMBEDDED_FILES "${inputs}")
    set_property(TARGET ${target} PROPERTY OSTREVANE_PAGE_DIR "${page_dir}")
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
