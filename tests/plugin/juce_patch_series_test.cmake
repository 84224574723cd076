# Configures small projects that include cmake/JucePatches.cmake, as the build does:
#   - with the project's own series on the real juce_gui_extra: every patch applies, in the series' order;
#   - with a series of our own on a scratch module: the order is the series' (not the names'), and a patch that
#     does not apply, one listed but missing and one present but unlisted each stop configuring, naming it;
#     OSTREVANE_ALLOW_UNPATCHED_JUCE=ON turns the first into a warning and the unpatched module.
#
#   cmake -DSOURCE_DIR=<checkout> -DJUCE_MODULES_DIR=<JUCE modules> -DSCRATCH=<folder> -DGENERATOR=<generator>
#         -P juce_patch_series_test.cmake

cmake_minimum_required(VERSION 3.22)
set(failures 0)
# check(<what> <condition>...): the condition as if() takes it.
macro(check what)
    if(${ARGN})
        message(STATUS "ok: ${what}")
    else()
        message(SEND_ERROR "FAILED: ${what}")
        math(EXPR failures "${failures} + 1")
    endif()
endmacro()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/project")
file(WRITE "${SCRATCH}/project/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.22)
project(juce_patch_series_check NONE)
include(\"${SOURCE_DIR}/cmake/JucePatches.cmake\")
ostrevane_patched_juce_module(\${MODULE} module_dir)
message(STATUS \"module folder: \${module_dir}\")
")

# configure(<name> <module> <out prefix> [-D...]): configures the project in a fresh folder; sets <prefix>_result,
# <prefix>_log and <prefix>_applied (the patches the log reports as applied, in order).
function(configure name module prefix)
    execute_process(COMMAND "${CMAKE_COMMAND}" -G "${GENERATOR}" -S "${SCRATCH}/project" -B "${SCRATCH}/${name}"
                            -DMODULE=${module} ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
    string(REGEX MATCHALL "JUCE ${module}: applied [^\n]+" lines "${log}")
    list(TRANSFORM lines REPLACE "^JUCE ${module}: applied " "")
    set(${prefix}_result "${result}" PARENT_SCOPE)
    set(${prefix}_log "${log}" PARENT_SCOPE)
    set(${prefix}_applied "${lines}" PARENT_SCOPE)
endfunction()

# The project's series, on the JUCE the build uses.
file(STRINGS "${SOURCE_DIR}/cmake/juce-patches/series" listed REGEX "^juce_gui_extra-")
configure(real juce_gui_extra real -DJUCE_MODULES_DIR=${JUCE_MODULES_DIR})
check("the project's series configures" real_result EQUAL 0)
if(NOT real_result EQUAL 0)
    message(STATUS "${real_log}")
endif()
check("every juce_gui_extra patch applied in the series' order: ${real_applied}" real_applied STREQUAL listed)

# A scratch module and series. "b-adds" must come before "a-changes", which edits the line it adds: the order of
# their names would fail.
file(WRITE "${SCRATCH}/modules/juce_demo/notes.txt" "one\n")
set(patches "${SCRATCH}/patches")
file(WRITE "${patches}/juce_demo-b-adds.patch" "Description: adds a line
Author: MIRELSKA

--- a/juce_demo/notes.txt
+++ b/juce_demo/notes.txt
@@ -1 +1,2 @@
 one
+two
")
file(WRITE "${patches}/juce_demo-a-changes.patch" "Description: changes the line the other patch adds
Author: MIRELSKA

--- a/juce_demo/notes.txt
+++ b/juce_demo/notes.txt
@@ -1,2 +1,2 @@
 one
-two
+two, changed
")
file(WRITE "${patches}/juce_demo-stale.patch" "Description: written for another version of the module
Author: MIRELSKA

--- a/juce_demo/notes.txt
+++ b/juce_demo/notes.txt
@@ -1 +1 @@
-zero
+nought
")
set(demo -DJUCE_MODULES_DIR=${SCRATCH}/modules -DOSTREVANE_JUCE_PATCHES_DIR=${patches})

file(WRITE "${patches}/series" "# comments and blank lines are skipped\n\njuce_demo-b-adds.patch\njuce_demo-a-changes.patch  # last\n")
file(RENAME "${patches}/juce_demo-stale.patch" "${SCRATCH}/stale.patch")
configure(ordered juce_demo ordered ${demo})
file(READ "${SCRATCH}/ordered/juce-patched/juce_demo/notes.txt" notes)
check("a series applies in its own order (${ordered_applied})"
      ordered_result EQUAL 0 AND ordered_applied STREQUAL "juce_demo-b-adds.patch\;juce_demo-a-changes.patch")
check("the copy holds both patches' changes" notes STREQUAL "one\ntwo, changed\n")
file(READ "${SCRATCH}/modules/juce_demo/notes.txt" source_notes)
check("the module's source is unchanged" source_notes STREQUAL "one\n")

# Each broken series: its series file, the text configuring must print, and whether configuring goes on.
file(RENAME "${SCRATCH}/stale.patch" "${patches}/juce_demo-stale.patch")
set(cases
    "does-not-apply|juce_demo-b-adds.patch\njuce_demo-stale.patch\njuce_demo-a-changes.patch\n|JUCE fix juce_demo-stale.patch does not apply|stops|"
    "listed-missing|juce_demo-b-adds.patch\njuce_demo-gone.patch\njuce_demo-a-changes.patch\njuce_demo-stale.patch\n|juce_demo-gone.patch is listed in|stops|"
    "not-listed|juce_demo-b-adds.patch\njuce_demo-a-changes.patch\n|juce_demo-stale.patch is in|stops|"
    "allowed-unpatched|juce_demo-b-adds.patch\njuce_demo-stale.patch\njuce_demo-a-changes.patch\n|JUCE fix juce_demo-stale.patch does not apply|goes on|-DOSTREVANE_ALLOW_UNPATCHED_JUCE=ON")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 series)
    list(GET fields 2 expected)
    list(GET fields 3 outcome)
    list(GET fields 4 option)
    file(WRITE "${patches}/series" "${series}")
    configure(${name} juce_demo broken ${demo} ${option})
    string(FIND "${broken_log}" "${expected}" at)
    check("${name}: configuring says '${expected}'" NOT at EQUAL -1)
    if(outcome STREQUAL "stops")
        check("${name}: configuring stops" NOT broken_result EQUAL 0)
    else()
        string(FIND "${broken_log}" "module folder: ${SCRATCH}/modules/juce_demo\n" unpatched)
        check("${name}: the build goes on with the module as it is" broken_result EQUAL 0 AND NOT unpatched EQUAL -1)
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) failed")
endif()
