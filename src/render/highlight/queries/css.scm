; CSS refinements ahead of the grammar's own patterns: selectors and property names take the
; selector and attribute classes.
(pseudo_element_selector (tag_name) @attribute)
(pseudo_class_selector (class_name) @attribute)
(class_selector (class_name) @selector-class)
(id_selector (id_name) @selector-id)
(tag_name) @selector-tag
(property_name) @attribute
