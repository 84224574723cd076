# Fixes to JUCE that the plug-in cannot do without, applied to a copy of the module in the build tree, so that the
# JUCE sources (Debian's unpacked packages or a user's own checkout) stay untouched and every JUCE the build is
# pointed at gets the same fix. The patches are a quilt-style series: cmake/juce-patches/series lists them in the
# order they apply, and each one says at its top (DEP-3 fields) what it mends, how it was seen and which test
# covers it. A module's patches are the series entries whose names start with "<module>-".
#
# OSTREVANE_ALLOW_UNPATCHED_JUCE=ON builds with the module as it is when a patch does not apply (a JUCE that has
# changed the patched code); the build then says which fix is missing.

option(OSTREVANE_ALLOW_UNPATCHED_JUCE "Build with unpatched JUCE modules when a patch does not apply" OFF)
find_program(OSTREVANE_PATCH patch)
if(NOT DEFINED OSTREVANE_JUCE_PATCHES_DIR)
    set(OSTREVANE_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
endif()

# ostrevane_juce_patch_series(<out_var>): sets <out_var> to the series' patch names in order. A name listed but
# missing, listed twice, or a .patch file that the series leaves out stops configuring: a patch that is silently
# skipped would leave its fault in the build.
function(ostrevane_juce_patch_series out_var)
    set(dir "${OSTREVANE_JUCE_PATCHES_DIR}")
    if(NOT EXISTS "${dir}/series")
        message(FATAL_ERROR "JUCE patches: ${dir}/series, the list of the patches in the order they apply, is missing.")
    endif()
    file(STRINGS "${dir}/series" lines)
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "#.*" "" line "${line}")
        string(STRIP "${line}" name)
        if(name STREQUAL "")
            continue()
        endif()
        if(name MATCHES "[ \t]")
            message(FATAL_ERROR "JUCE patches: '${name}' in ${dir}/series: one patch name a line, without options "
                                "(every patch applies with -p1).")
        endif()
        if(NOT EXISTS "${dir}/${name}")
            message(FATAL_ERROR "JUCE patches: ${name} is listed in ${dir}/series but is not in that folder.")
        endif()
        if(name IN_LIST names)
            message(FATAL_ERROR "JUCE patches: ${name} is listed twice in ${dir}/series.")
        endif()
        list(APPEND names "${name}")
    endforeach()

    file(GLOB files RELATIVE "${dir}" "${dir}/*.patch")
    foreach(file IN LISTS files)
        if(NOT file IN_LIST names)
            message(FATAL_ERROR "JUCE patches: ${file} is in ${dir} but not in its series: list it where it "
                                "applies, or remove it.")
        endif()
    endforeach()
    set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# JUCE files that are ours: "<module>/<path in the module>|<our file>". In the module's copy, after its patches,
# JUCE's file is replaced by ours (which therefore no patch touches): where a part of JUCE must work differently
# rather than be mended, it is our source in our tree.
set(OSTREVANE_JUCE_OWN_FILES
    "juce_gui_extra/native/juce_WebBrowserComponent_linux.cpp|${CMAKE_CURRENT_LIST_DIR}/../ui/webview/LinuxWebView.cpp")

# ostrevane_patched_juce_module(<module> <out_var>): sets <out_var> to the folder of the module to build.
function(ostrevane_patched_juce_module module out_var)
    set(dir "${OSTREVANE_JUCE_PATCHES_DIR}")
    ostrevane_juce_patch_series(series)
    set(patches "")
    foreach(name IN LISTS series)
        string(FIND "${name}" "${module}-" at)
        if(at EQUAL 0)
            list(APPEND patches "${name}")
        endif()
    endforeach()
    set(source "${JUCE_MODULES_DIR}/${module}")
    set(watched "${dir}/series")
    foreach(name IN LISTS series)
        list(APPEND watched "${dir}/${name}")
    endforeach()
    set(own_files "")
    foreach(entry IN LISTS OSTREVANE_JUCE_OWN_FILES)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 juce_file)
        list(GET entry 1 our_file)
        if(juce_file MATCHES "^${module}/")
            get_filename_component(our_file "${our_file}" ABSOLUTE)
            list(APPEND own_files "${juce_file}|${our_file}")
            list(APPEND watched "${our_file}")
        endif()
    endforeach()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${watched})
    if(NOT patches AND NOT own_files)
        set(${out_var} "${source}" PARENT_SCOPE)
        return()
    endif()

    # The copy is made again whenever the module's patches, their order or the module's source folder change.
    set(fingerprint "${source}")
    foreach(name IN LISTS patches)
        file(SHA256 "${dir}/${name}" patch_hash)
        string(APPEND fingerprint ";${name}=${patch_hash}")
    endforeach()
    foreach(entry IN LISTS own_files)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 1 our_file)
        file(SHA256 "${our_file}" own_hash)
        string(APPEND fingerprint ";${our_file}=${own_hash}")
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
    foreach(name IN LISTS patches)
        set(result 1)
        if(OSTREVANE_PATCH)
            # No backup files: the copy holds exactly the module's files, patched.
            execute_process(COMMAND "${OSTREVANE_PATCH}" --batch --forward --binary --silent --no-backup-if-mismatch
                                    -p1 -i "${dir}/${name}"
                            WORKING_DIRECTORY "${copy_root}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                            ERROR_VARIABLE output)
        else()
            set(output "the 'patch' program was not found")
        endif()
        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${copy}")
            string(STRIP "${output}" output)
            string(CONCAT message "JUCE fix ${name} does not apply to ${source} (${output}). Its head says what it "
                                  "mends.")
            if(OSTREVANE_ALLOW_UNPATCHED_JUCE)
                message(WARNING "${message} Building with the module as it is (OSTREVANE_ALLOW_UNPATCHED_JUCE=ON): "
                                "none of the fixes in ${dir}/series for ${module} is in this build.")
                set(${out_var} "${source}" PARENT_SCOPE)
                return()
            endif()
            message(FATAL_ERROR "${message} Use JUCE 8.0.6, port the patch, or configure with "
                                "-DOSTREVANE_ALLOW_UNPATCHED_JUCE=ON to build without it.")
        endif()
        message(STATUS "JUCE ${module}: applied ${name}")
    endforeach()
    foreach(entry IN LISTS own_files)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 juce_file)
        list(GET entry 1 our_file)
        if(NOT EXISTS "${copy_root}/${juce_file}")
            file(REMOVE_RECURSE "${copy}")
            message(FATAL_ERROR "JUCE ${module}: ${juce_file}, which ${our_file} replaces, is not in ${source}: "
                                "this JUCE lays the module out differently.")
        endif()
        file(COPY_FILE "${our_file}" "${copy_root}/${juce_file}")
        message(STATUS "JUCE ${module}: ${juce_file} is ${our_file}")
    endforeach()
    file(WRITE "${stamp}" "${fingerprint}")
    set(${out_var} "${copy}" PARENT_SCOPE)
endfunction()
