# Compiler settings shared by every target of the project.

# The fuzz build's coverage ignore list (tests/fuzz), which the compiler launcher below also needs.
set(OSTREVANE_FUZZ_COVERAGE_IGNORELIST "${CMAKE_SOURCE_DIR}/tests/fuzz/coverage-ignorelist.txt")

# ccache with paths taken relative to the checkout, so that a fresh clone in another folder (as CI makes) still
# hits the cache filled by earlier builds.
find_program(OSTREVANE_CCACHE ccache)
if(OSTREVANE_CCACHE)
    # Files that options name outside ccache's own rewriting are hashed by their contents (CCACHE_EXTRAFILES) and
    # passed relative to the build folder (see tests/fuzz).
    set(_launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "CCACHE_NOHASHDIR=1")
    if(OSTREVANE_FUZZ)
        list(APPEND _launcher "CCACHE_EXTRAFILES=${OSTREVANE_FUZZ_COVERAGE_IGNORELIST}")
    endif()
    list(APPEND _launcher "${OSTREVANE_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Signal math must give the same results in every build: no contraction into fused multiply-adds and no
# fast-math reassociation, for all code (our signal classes and JUCE's vector operations alike).
add_compile_options(-ffp-contract=off -fno-fast-math)

# Strict warnings for the project's own sources; JUCE and other third-party headers come in as system headers.
add_library(ostrevane_warnings INTERFACE)
target_compile_options(ostrevane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wunused -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Werror)

# Sanitizer builds: -DOSTREVANE_SANITIZE=address (address + undefined behaviour) or thread.
set(OSTREVANE_SANITIZE "" CACHE STRING "Sanitizers: empty, address or thread")
if(OSTREVANE_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(OSTREVANE_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT OSTREVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "OSTREVANE_SANITIZE must be empty, address or thread")
endif()
# With the instrumentation GCC inlines the test binaries' malloc-based replacements of operator new and delete and
# then takes them for a mismatched pair; a real mismatch is what the address sanitizer reports at run time.
if(OSTREVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-mismatched-new-delete)
endif()
