; Kotlin: a class's primary constructor is a parameter list, not a name.
(primary_constructor) @none
