# Embeds JUCE's small web-view helper executable into the module (JUCE_USE_EXTERNAL_TEMPORARY_SUBPROCESS):
# the module writes it to a temporary file when a web view opens, so a plug-in needs no file beside it.
#
# Script mode: cmake -DINPUT=<exe> -DOUTPUT_DIR=<dir> -P EmbedLinuxHelper.cmake

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${INPUT}" _hex HEX)
    file(SIZE "${INPUT}" _size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
    string(REGEX REPLACE "(([^,]*,){32})" "\\1\n" _bytes "${_bytes}")
    file(WRITE "${OUTPUT_DIR}/juce_LinuxSubprocessHelperBinaryData.h"
        "#pragma once\nnamespace LinuxSubprocessHelperBinaryData\n{\n"
        "extern const char juce_linux_subprocess_helper[];\nconst int juce_linux_subprocess_helperSize = ${_size};\n}\n")
    file(WRITE "${OUTPUT_DIR}/juce_LinuxSubprocessHelperBinaryData.cpp.tmp"
        "#include \"juce_LinuxSubprocessHelperBinaryData.h\"\n"
        "namespace LinuxSubprocessHelperBinaryData\n{\nextern const char juce_linux_subprocess_helper[] = {\n${_bytes}\n};\n}\n")
    file(RENAME "${OUTPUT_DIR}/juce_LinuxSubprocessHelperBinaryData.cpp.tmp"
                "${OUTPUT_DIR}/juce_LinuxSubprocessHelperBinaryData.cpp")
    return()
endif()

# ostrevane_embed_linux_web_helper(<target>): builds the helper and compiles its bytes into <target>.
function(ostrevane_embed_linux_web_helper target)
    _juce_create_linux_subprocess_helper_target()
    set(_dir "${CMAKE_CURRENT_BINARY_DIR}/linux_web_helper")
    file(MAKE_DIRECTORY "${_dir}")
    add_custom_command(
        OUTPUT "${_dir}/juce_LinuxSubprocessHelperBinaryData.h" "${_dir}/juce_LinuxSubprocessHelperBinaryData.cpp"
        COMMAND "${CMAKE_COMMAND}" -DINPUT=$<TARGET_FILE:juce_linux_subprocess_helper> -DOUTPUT_DIR=${_dir}
                -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS juce_linux_subprocess_helper "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        VERBATIM)
    target_sources(${target} PRIVATE "${_dir}/juce_LinuxSubprocessHelperBinaryData.cpp")
    target_include_directories(${target} PRIVATE "${_dir}")
    target_compile_definitions(${target} PRIVATE JUCE_USE_EXTERNAL_TEMPORARY_SUBPROCESS=1)
endfunction()
