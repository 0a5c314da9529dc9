# Code highlighter: tree-sitter runtime (Debian) + grammars pinned in third_party/npm, compiled here.
# The grammars' parser tables are large generated C files: they build without debug info and
# without warnings, in their own static library, so that edits elsewhere never rebuild them.
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)

set(_hl_npm "${CMAKE_SOURCE_DIR}/third_party/npm/node_modules")
if(NOT EXISTS "${_hl_npm}/tree-sitter-python/src/parser.c")
  message(FATAL_ERROR "Tree-sitter grammars are missing in ${_hl_npm}: run `bash scripts/setup.sh` (npm ci in third_party/npm).")
endif()

# name|source folder (relative to node_modules). The name is the grammar's C entry point suffix.
set(_hl_grammars
  "bash|tree-sitter-bash/src"
  "c|tree-sitter-c/src"
  "cpp|tree-sitter-cpp/src"
  "c_sharp|tree-sitter-c-sharp/src"
  "css|tree-sitter-css/src"
  "dart|tree-sitter-dart/src"
  "go|tree-sitter-go/src"
  "haskell|tree-sitter-haskell/src"
  "html|tree-sitter-html/src"
  "java|tree-sitter-java/src"
  "javascript|tree-sitter-javascript/src"
  "json|tree-sitter-json/src"
  "kotlin|tree-sitter-kotlin/src"
  "latex|@pfoerster/tree-sitter-latex/src"
  "lua|@tree-sitter-grammars/tree-sitter-lua/src"
  "markdown|@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/src"
  "markdown_inline|@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline/src"
  "php_only|tree-sitter-php/php_only/src"
  "powershell|tree-sitter-powershell/src"
  "python|tree-sitter-python/src"
  "r|@eagleoutice/tree-sitter-r/src"
  "ruby|tree-sitter-ruby/src"
  "rust|tree-sitter-rust/src"
  "scala|tree-sitter-scala/src"
  "sql|@derekstride/tree-sitter-sql/src"
  "swift|tree-sitter-swift/src"
  "toml|@tree-sitter-grammars/tree-sitter-toml/src"
  "tsx|tree-sitter-typescript/tsx/src"
  "typescript|tree-sitter-typescript/typescript/src"
  "xml|@tree-sitter-grammars/tree-sitter-xml/xml/src"
  "yaml|@tree-sitter-grammars/tree-sitter-yaml/src"
)

set(_hl_grammar_targets)
foreach(_g IN LISTS _hl_grammars)
  string(REPLACE "|" ";" _g "${_g}")
  list(GET _g 0 _name)
  list(GET _g 1 _dir)
  set(_src "${_hl_npm}/${_dir}")
  set(_files "${_src}/parser.c")
  # Debian's runtime loads parsers of ABI 13 and 14 only: a pin of a newer grammar fails here.
  file(READ "${_src}/parser.c" _head LIMIT 4096)
  string(REGEX MATCH "#define LANGUAGE_VERSION ([0-9]+)" _abi "${_head}")
  if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 13 OR CMAKE_MATCH_1 GREATER 14)
    message(FATAL_ERROR "Grammar ${_name} has parser ABI '${CMAKE_MATCH_1}'; the tree-sitter runtime takes 13-14.")
  endif()
  foreach(_scanner scanner.c scanner.cc)
    if(EXISTS "${_src}/${_scanner}")
      list(APPEND _files "${_src}/${_scanner}")
    endif()
  endforeach()
  # One object library per grammar: each sees only its own tree_sitter/parser.h.
  add_library(quorlin_grammar_${_name} OBJECT ${_files})
  target_include_directories(quorlin_grammar_${_name} PRIVATE "${_src}")
  target_compile_options(quorlin_grammar_${_name} PRIVATE -w -g0 -O2)
  set_target_properties(quorlin_grammar_${_name} PROPERTIES
    C_STANDARD 11 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
  list(APPEND _hl_grammar_targets $<TARGET_OBJECTS:quorlin_grammar_${_name}>)
endforeach()
add_library(quorlin_grammars STATIC ${_hl_grammar_targets})
set_target_properties(quorlin_grammars PROPERTIES LINKER_LANGUAGE C)
target_link_libraries(${QUORLIN_TARGET} PUBLIC quorlin_grammars PkgConfig::TREE_SITTER)

# Highlight queries, embedded as resources under :/highlight/queries/<name>.scm. The packages'
# own queries first, then ours (languages without queries, and refinements that map nodes onto
# the highlight classes more closely than the generic capture names do).
set(_hl_queries
  "bash|tree-sitter-bash/queries/highlights.scm"
  "c|tree-sitter-c/queries/highlights.scm"
  "cpp|tree-sitter-cpp/queries/highlights.scm"
  "c_sharp|tree-sitter-c-sharp/queries/highlights.scm"
  "css|tree-sitter-css/queries/highlights.scm"
  "dart|tree-sitter-dart/queries/highlights.scm"
  "go|tree-sitter-go/queries/highlights.scm"
  "haskell|tree-sitter-haskell/queries/highlights.scm"
  "html|tree-sitter-html/queries/highlights.scm"
  "java|tree-sitter-java/queries/highlights.scm"
  "javascript|tree-sitter-javascript/queries/highlights.scm"
  "javascript_jsx|tree-sitter-javascript/queries/highlights-jsx.scm"
  "javascript_params|tree-sitter-javascript/queries/highlights-params.scm"
  "json|tree-sitter-json/queries/highlights.scm"
  "kotlin|tree-sitter-kotlin/queries/highlights.scm"
  "lua|@tree-sitter-grammars/tree-sitter-lua/queries/highlights.scm"
  "markdown|@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/queries/highlights.scm"
  "markdown_inline|@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline/queries/highlights.scm"
  "php|tree-sitter-php/queries/highlights.scm"
  "powershell|tree-sitter-powershell/queries/highlights.scm"
  "python|tree-sitter-python/queries/highlights.scm"
  "r|@eagleoutice/tree-sitter-r/queries/highlights.scm"
  "ruby|tree-sitter-ruby/queries/highlights.scm"
  "rust|tree-sitter-rust/queries/highlights.scm"
  "scala|tree-sitter-scala/queries/highlights.scm"
  "sql|@derekstride/tree-sitter-sql/queries/highlights.scm"
  "swift|tree-sitter-swift/queries/highlights.scm"
  "toml|@tree-sitter-grammars/tree-sitter-toml/queries/highlights.scm"
  "typescript|tree-sitter-typescript/queries/highlights.scm"
  "xml|@tree-sitter-grammars/tree-sitter-xml/queries/xml/highlights.scm"
  "yaml|@tree-sitter-grammars/tree-sitter-yaml/queries/highlights.scm"
)
set(_hl_query_files)
foreach(_q IN LISTS _hl_queries)
  string(REPLACE "|" ";" _q "${_q}")
  list(GET _q 0 _name)
  list(GET _q 1 _path)
  set(_file "${_hl_npm}/${_path}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "Highlight query missing: ${_file}")
  endif()
  set_source_files_properties("${_file}" PROPERTIES QT_RESOURCE_ALIAS "${_name}.scm")
  list(APPEND _hl_query_files "${_file}")
endforeach()
file(GLOB _hl_own_queries CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/queries/*.scm")
foreach(_file IN LISTS _hl_own_queries)
  get_filename_component(_base "${_file}" NAME)
  set_source_files_properties("${_file}" PROPERTIES QT_RESOURCE_ALIAS "own/${_base}")
  list(APPEND _hl_query_files "${_file}")
endforeach()
qt_add_resources(${QUORLIN_TARGET} "highlight_queries"
  PREFIX "/highlight/queries"
  FILES ${_hl_query_files})
