# The platform's secret store: the Secret Service through libsecret where it is found.
# Without it the program keeps its secrets enciphered in the settings file.
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
if(LIBSECRET_FOUND)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/no_secret_store.cpp PROPERTIES HEADER_FILE_ONLY ON)
  target_link_libraries(${QUORLIN_TARGET} PRIVATE PkgConfig::LIBSECRET)
else()
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/libsecret_store.cpp PROPERTIES HEADER_FILE_ONLY ON)
  message(STATUS "libsecret-1 not found: secrets stay enciphered in the settings file")
endif()
