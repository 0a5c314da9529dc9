# The contact-sheet tool of the colour schemes (tools/*.cc are not part of the library).
add_executable(quorlin-theme-sheet ${CMAKE_CURRENT_LIST_DIR}/tools/theme_sheet_main.cc)
target_link_libraries(quorlin-theme-sheet PRIVATE ${QUORLIN_TARGET})
