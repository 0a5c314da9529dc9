; Python: decorators are meta information, as in the other languages' annotations.
(decorator) @attribute
