# The QML type registration includes the controllers' headers by their bare names.
target_include_directories(${QUORLIN_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
