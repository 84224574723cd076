# Fixes to JUCE that the plug-in cannot do without, applied to a copy of the module in the build tree, so that the
# JUCE sources (Debian's unpacked packages or a user's own checkout) stay untouched and every JUCE the build is
# pointed at gets the same fix. Each patch has a note beside it (cmake/juce-patches/*.md) saying why.
#
# OSTREVANE_ALLOW_UNPATCHED_JUCE=ON builds with the module as it is when a patch does not apply (a JUCE that has
# changed the patched code); the build then says which fix is missing.

option(OSTREVANE_ALLOW_UNPATCHED_JUCE "Build with unpatched JUCE modules when a patch does not apply" OFF)
find_program(OSTREVANE_PATCH patch)

# ostrevane_patched_juce_module(<module> <out_var>): sets <out_var> to the folder of the module to build.
function(ostrevane_patched_juce_module module out_var)
    file(GLOB patches "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/${module}-*.patch")
    list(SORT patches)
    set(source "${JUCE_MODULES_DIR}/${module}")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
    if(NOT patches)
        set(${out_var} "${source}" PARENT_SCOPE)
        return()
    endif()

    # The copy is made again whenever a patch or the module's source folder changes.
    set(fingerprint "${source}")
    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" patch_hash)
        string(APPEND fingerprint ";${patch_hash}")
    endforeach()
    set(copy_root "${CMAKE_BINARY_DIR}/juce-patched")
    set(copy "${copy_root}/${module}")
    set(stamp "${copy_root}/${module}.stamp")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
        if(previous STREQUAL fingerprint)
            set(${out_var} "${copy}" PARENT_SCOPE)
            return()
        endif()
    endif()

    file(REMOVE_RECURSE "${copy}" "${stamp}")
    file(COPY "${source}" DESTINATION "${copy_root}")
    foreach(patch IN LISTS patches)
        get_filename_component(patch_name "${patch}" NAME)
        set(result 1)
        if(OSTREVANE_PATCH)
            execute_process(COMMAND "${OSTREVANE_PATCH}" --batch --forward --binary --silent -p1 -i "${patch}"
                            WORKING_DIRECTORY "${copy_root}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                            ERROR_VARIABLE output)
        else()
            set(output "the 'patch' program was not found")
        endif()
        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${copy}")
            string(STRIP "${output}" output)
            string(CONCAT message "JUCE fix ${patch_name} does not apply to ${source} (${output}). See "
                                  "cmake/juce-patches/ for what it mends.")
            if(OSTREVANE_ALLOW_UNPATCHED_JUCE)
                message(WARNING "${message} Building with the module as it is (OSTREVANE_ALLOW_UNPATCHED_JUCE=ON): "
                                "the fix is NOT in this build.")
                set(${out_var} "${source}" PARENT_SCOPE)
                return()
            endif()
            message(FATAL_ERROR "${message} Use JUCE 8.0.6, port the patch, or configure with "
                                "-DOSTREVANE_ALLOW_UNPATCHED_JUCE=ON to build without it.")
        endif()
        message(STATUS "JUCE ${module}: applied ${patch_name}")
    endforeach()
    file(WRITE "${stamp}" "${fingerprint}")
    set(${out_var} "${copy}" PARENT_SCOPE)
endfunction()
