; Go (its queries are read first-pattern-wins, so this file comes first): calls of the
; predeclared functions are built-ins rather than plain calls.
((call_expression function: (identifier) @function.builtin)
 (#match? @function.builtin "^(append|cap|clear|close|complex|copy|delete|imag|len|make|max|min|new|panic|print|println|real|recover)$"))
