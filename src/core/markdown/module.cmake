# cmark-gfm ships one pkg-config file (libcmark-gfm) whose Libs already name the extensions library.
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_GFM_EXTENSIONS_LIB NAMES cmark-gfm-extensions REQUIRED)
target_link_libraries(${QUORLIN_TARGET} PUBLIC PkgConfig::CMARK_GFM ${CMARK_GFM_EXTENSIONS_LIB})
