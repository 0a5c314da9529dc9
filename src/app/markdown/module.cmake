# The QML type registration includes headers by file name only.
target_include_directories(${QUORLIN_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
