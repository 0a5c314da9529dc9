# Checks of the installable application: the desktop entry and the AppStream metadata are
# validated with Debian's tools, and the installed program starts from a temporary DESTDIR.
set(_desktop "${CMAKE_SOURCE_DIR}/assets/desktop")

find_program(QUORLIN_DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(QUORLIN_APPSTREAMCLI appstreamcli)
if(QUORLIN_DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry_valid
           COMMAND ${QUORLIN_DESKTOP_FILE_VALIDATE} ${_desktop}/app.quorlin.Quorlin.desktop)
  set_tests_properties(desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION "error:;warning:")
else()
  add_test(NAME desktop_entry_valid COMMAND ${CMAKE_COMMAND} -E echo
           "desktop-file-validate is missing: run scripts/setup.sh (desktop-file-utils)")
  set_tests_properties(desktop_entry_valid PROPERTIES WILL_FAIL TRUE)
endif()
if(QUORLIN_APPSTREAMCLI)
  add_test(NAME appstream_metadata_valid
           COMMAND ${QUORLIN_APPSTREAMCLI} validate --no-net ${_desktop}/app.quorlin.Quorlin.metainfo.xml)
else()
  add_test(NAME appstream_metadata_valid COMMAND ${CMAKE_COMMAND} -E echo
           "appstreamcli is missing: run scripts/setup.sh (appstream)")
  set_tests_properties(appstream_metadata_valid PROPERTIES WILL_FAIL TRUE)
endif()

add_test(NAME installed_app
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installed_app_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(installed_app PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
