; LaTeX: the grammar ships no highlight queries; these follow the usual TeX colouring.
(_ command: _ @keyword)
(command_name) @keyword

(begin name: (curly_group_text (text) @title))
(end name: (curly_group_text (text) @title))

(section text: (_) @section)
(subsection text: (_) @section)
(subsubsection text: (_) @section)
(chapter text: (_) @section)
(part text: (_) @section)
(paragraph text: (_) @section)
(subparagraph text: (_) @section)

(label_definition name: (_) @symbol)
(label_reference names: (_) @symbol)
(citation keys: (_) @symbol)
(package_include paths: (_) @string)
(class_include path: (_) @string)
(key_value_pair key: (_) @attribute)

[
  (inline_formula)
  (displayed_equation)
  (math_environment)
] @string

[
  (line_comment)
  (block_comment)
  (comment_environment)
] @comment
