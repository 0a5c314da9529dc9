; Haskell: the grammar's queries end with a catch-all that turns every variable into a type;
; these patterns come last and restore variables, definitions, applications and comments.
(signature) @none
(expression/variable) @variable
(pattern/variable) @variable.parameter
(signature name: (variable) @function)
(function name: (variable) @function)
(bind name: (variable) @function)
(apply function: (expression/variable) @function.call)
(comment) @comment
(haddock) @comment.documentation
