# The math engine reads the OpenType MATH table through HarfBuzz.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
target_link_libraries(${QUORLIN_TARGET} PUBLIC PkgConfig::HARFBUZZ)
