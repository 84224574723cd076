# Brings JUCE 8 into the build without find_package: JUCE's own module and plug-in helpers are included
# directly, so nothing depends on prebuilt JUCE tools or on where a JUCE package was installed.
#
# OSTREVANE_JUCE_DIR: a JUCE 8 checkout (modules/, extras/Build/CMake/) or the folder that scripts/setup.sh
# unpacked Debian's JUCE 8 packages into (the default).

set(OSTREVANE_JUCE_DIR "$ENV{OSTREVANE_JUCE_DIR}" CACHE PATH "JUCE 8 checkout or unpacked JUCE packages")
if(NOT OSTREVANE_JUCE_DIR)
    set(OSTREVANE_JUCE_DIR "${CMAKE_SOURCE_DIR}/.deps/juce-8.0.6/root")
endif()

if(EXISTS "${OSTREVANE_JUCE_DIR}/modules/juce_core/juce_core.h")
    set(_juce_modules_dir "${OSTREVANE_JUCE_DIR}/modules")
    set(_juce_cmake_dir "${OSTREVANE_JUCE_DIR}/extras/Build/CMake")
else()
    set(_juce_modules_dir "${OSTREVANE_JUCE_DIR}/usr/share/juce/modules")
    file(GLOB _juce_cmake_dir LIST_DIRECTORIES TRUE "${OSTREVANE_JUCE_DIR}/usr/lib/*/cmake/JUCE-8*")
endif()

if(NOT EXISTS "${_juce_modules_dir}/juce_core/juce_core.h" OR NOT EXISTS "${_juce_cmake_dir}/JUCEUtils.cmake")
    message(FATAL_ERROR "JUCE 8 not found in '${OSTREVANE_JUCE_DIR}': run scripts/setup.sh, "
                        "or set OSTREVANE_JUCE_DIR to a JUCE 8 checkout")
endif()

set(JUCE_MODULES_DIR "${_juce_modules_dir}" CACHE INTERNAL "The path to JUCE modules")
include("${_juce_cmake_dir}/JUCEModuleSupport.cmake")
include("${_juce_cmake_dir}/JUCEUtils.cmake")

include("${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake")
ostrevane_patched_juce_module(juce_events _events_dir)
ostrevane_patched_juce_module(juce_gui_extra _gui_extra_dir)
ostrevane_patched_juce_module(juce_audio_plugin_client _plugin_client_dir)

foreach(_module IN ITEMS juce_core juce_data_structures juce_graphics juce_gui_basics
                        juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
                        juce_audio_utils)
    juce_add_module("${JUCE_MODULES_DIR}/${_module}" ALIAS_NAMESPACE juce)
endforeach()
juce_add_module("${_events_dir}" ALIAS_NAMESPACE juce)
juce_add_module("${_gui_extra_dir}" ALIAS_NAMESPACE juce)
juce_add_module("${_plugin_client_dir}" ALIAS_NAMESPACE juce)

# Debian's JUCE leaves out its bundled zlib, libpng and libjpeg: use the system's.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OSTREVANE_SYSTEM_CODECS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)

# Settings shared by every target that compiles JUCE modules.
add_library(ostrevane_juce_settings INTERFACE)
target_compile_definitions(ostrevane_juce_settings INTERFACE
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(ostrevane_juce_settings INTERFACE PkgConfig::OSTREVANE_SYSTEM_CODECS)

# JACK for the Standalone app on Linux. JUCE loads libjack when it looks for audio devices, so only the headers are
# needed to build, and a machine without JACK still runs the app (with ALSA).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_path(OSTREVANE_JACK_INCLUDE_DIR jack/jack.h)
    if(NOT OSTREVANE_JACK_INCLUDE_DIR)
        message(FATAL_ERROR "JACK headers (jack/jack.h) not found: install libjack-jackd2-dev (scripts/setup.sh does)")
    endif()
    target_compile_definitions(ostrevane_juce_settings INTERFACE JUCE_JACK=1)
    target_include_directories(ostrevane_juce_settings SYSTEM INTERFACE "${OSTREVANE_JACK_INCLUDE_DIR}")
else()
    target_compile_definitions(ostrevane_juce_settings INTERFACE JUCE_JACK=0)
endif()

# Treat JUCE's headers as system headers so that our own warnings-as-errors apply to our code only.
function(ostrevane_juce_system_includes target)
    get_target_property(_includes juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(${target} SYSTEM PRIVATE "${JUCE_MODULES_DIR}")
endfunction()

# JUCE's module sources (every module's unity files, the patched copies included).
file(GLOB OSTREVANE_JUCE_MODULE_SOURCES "${JUCE_MODULES_DIR}/*/*.cpp" "${JUCE_MODULES_DIR}/*/*.c"
     "${_events_dir}/*.cpp" "${_gui_extra_dir}/*.cpp" "${_plugin_client_dir}/*.cpp")

# ostrevane_juce_compile_options(TARGETS target... OPTIONS option...): extra compiler options for JUCE's module
# sources as those targets compile them, placed after the build type's so that an -O or -g given here wins (test
# harnesses and sanitizer builds need no optimised JUCE). Source properties belong to a folder: they are set in each
# target's own folder, and only for that target, so that no other target of the folder takes them unseen.
function(ostrevane_juce_compile_options)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TARGETS;OPTIONS")
    foreach(target IN LISTS arg_TARGETS)
        foreach(option IN LISTS arg_OPTIONS)
            set_property(SOURCE ${OSTREVANE_JUCE_MODULE_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY
                COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:${option}>")
        endforeach()
    endforeach()
endfunction()
