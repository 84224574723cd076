# Release packages (scripts/package.sh): the identity and the files they take from this build, and the target
# ostrevane_package, which packages this build into dist/ of the build folder.
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/package-identity.sh" CONTENT "# Written by cmake/Package.cmake
version='${PROJECT_VERSION}'
vendor='${OSTREVANE_VENDOR}'
license='${OSTREVANE_LICENSE}'
summary='${PROJECT_DESCRIPTION}'
homepage='${PROJECT_HOMEPAGE_URL}'
maintainer='${OSTREVANE_PACKAGE_MAINTAINER}'
build_type='$<CONFIG>'
vst3_bundle='${CMAKE_BINARY_DIR}/Ostrevane_artefacts/$<CONFIG>/VST3/Ostrevane.vst3'
lv2_bundle='${CMAKE_BINARY_DIR}/Ostrevane_artefacts/$<CONFIG>/LV2/Ostrevane.lv2'
standalone='$<TARGET_FILE:Ostrevane_Standalone>'
renderer='$<TARGET_FILE:ostrevane-render>'
")

add_custom_target(ostrevane_package
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/package.sh" --build-dir "${CMAKE_BINARY_DIR}" --no-build
            --out "${CMAKE_BINARY_DIR}/dist"
    DEPENDS Ostrevane_VST3 Ostrevane_LV2 Ostrevane_Standalone ostrevane-render
    USES_TERMINAL VERBATIM)
