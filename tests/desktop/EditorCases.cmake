# The editor on the desktops users have, as a table: each row is one host, on one desktop announcing its scale one way
# (desktop_session.sh), doing one action (editor_case.sh), and is one test, editor_<announcement>_<host>, with its
# labels. The rows of an announcement share one display and one JACK server, started before the first of them and
# ended after the last (a CTest fixture, desktop_<announcement>), and run one at a time in it.
#
# Adding a case is adding a row; a new host or action is a branch of editor_case.sh, a new announcement one of
# desktop_session.sh.

include_guard(GLOBAL)

set(_desktop_folder "${CMAKE_CURRENT_LIST_DIR}")

function(ostrevane_editor_case host announcement action labels)
    string(REPLACE "." "_" _host_name "${host}")
    string(REPLACE "-" "_" _host_name "${_host_name}")
    set(_test editor_${announcement}_${_host_name})
    set(_session "${CMAKE_BINARY_DIR}/desktop-sessions/${announcement}")
    if(NOT TEST desktop_${announcement}_start)
        add_test(NAME desktop_${announcement}_start COMMAND "${OSTREVANE_BASH}" "${_desktop_folder}/desktop_session.sh"
                 start ${announcement} "${_session}" $<TARGET_FILE:ostrevane-gtk-window-scale>)
        add_test(NAME desktop_${announcement}_stop COMMAND "${OSTREVANE_BASH}" "${_desktop_folder}/desktop_session.sh"
                 stop "${_session}")
        set_tests_properties(desktop_${announcement}_start PROPERTIES LABELS "desktop;editor" TIMEOUT 60
                             FIXTURES_SETUP desktop_${announcement} RESOURCE_LOCK desktop_${announcement})
        set_tests_properties(desktop_${announcement}_stop PROPERTIES LABELS "desktop;editor" TIMEOUT 60
                             FIXTURES_CLEANUP desktop_${announcement} RESOURCE_LOCK desktop_${announcement})
    endif()
    add_test(NAME ${_test} COMMAND "${OSTREVANE_BASH}" "${_desktop_folder}/editor_case.sh" "${_session}" ${host}
             ${action} "${CMAKE_BINARY_DIR}/editor-screenshots/desktop-${announcement}/${host}"
             "${_session}/scratch/${host}")
    set(_environment
        "LV2_PATH=${CMAKE_BINARY_DIR}/Ostrevane_artefacts/$<CONFIG>/LV2:/usr/lib/lv2"
        "OSTREVANE_LV2_URI=${OSTREVANE_LV2_URI}"
        "OSTREVANE_STANDALONE=$<TARGET_FILE:Ostrevane_Standalone>"
        "OSTREVANE_HOST_TEST=$<TARGET_FILE:ostrevane-host-test>"
        "OSTREVANE_VST3=${CMAKE_BINARY_DIR}/Ostrevane_artefacts/$<CONFIG>/VST3/Ostrevane.vst3"
        "OSTREVANE_LV2_HOST_TEST=$<TARGET_FILE:ostrevane_lv2_host_test>"
        "OSTREVANE_PANEL_REFERENCE=${CMAKE_SOURCE_DIR}/tests/support/panel-100.png")
    set_tests_properties(${_test} PROPERTIES LABELS "desktop;${labels}" TIMEOUT 240 ENVIRONMENT "${_environment}"
                         FIXTURES_REQUIRED desktop_${announcement} RESOURCE_LOCK desktop_${announcement})
    ostrevane_shell_tests_use_desktop_probe(${_test})
endfunction()

# host       announcement  action               labels
ostrevane_editor_case(jalv.gtk3  100       panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(jalv.qt5   100       panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(standalone 100       panel                "editor;standalone")
ostrevane_editor_case(vst3-host  100       content-scale        "editor;host")
ostrevane_editor_case(lv2-host   100       ui-scale             "editor;lv2")

ostrevane_editor_case(jalv.gtk3  gnome200  panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(jalv.qt5   gnome200  panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(standalone gnome200  panel                "editor;standalone")
ostrevane_editor_case(vst3-host  gnome200  content-scale        "editor;host")
ostrevane_editor_case(lv2-host   gnome200  ui-scale             "editor;lv2")

ostrevane_editor_case(jalv.gtk3  kde200    panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(jalv.qt5   kde200    panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(standalone kde200    panel                "editor;standalone")
ostrevane_editor_case(vst3-host  kde200    content-scale        "editor;host")
ostrevane_editor_case(lv2-host   kde200    ui-scale             "editor;lv2")

ostrevane_editor_case(jalv.gtk3  xft144    panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(jalv.qt5   xft144    panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(standalone xft144    panel                "editor;standalone")
ostrevane_editor_case(vst3-host  xft144    content-scale        "editor;host")
ostrevane_editor_case(lv2-host   xft144    ui-scale             "editor;lv2")

ostrevane_editor_case(jalv.gtk3  qt150     panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(jalv.qt5   qt150     panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(standalone qt150     panel                "editor;standalone")
ostrevane_editor_case(vst3-host  qt150     content-scale        "editor;host")
ostrevane_editor_case(lv2-host   qt150     ui-scale             "editor;lv2")

ostrevane_editor_case(jalv.gtk3  qt200     panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(jalv.qt5   qt200     panel-then-quit-key  "editor;lv2")
ostrevane_editor_case(standalone qt200     panel                "editor;standalone")
ostrevane_editor_case(vst3-host  qt200     content-scale        "editor;host")
ostrevane_editor_case(lv2-host   qt200     ui-scale             "editor;lv2")
