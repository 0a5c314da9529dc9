import QtQuick

// A dialog built the first time it is needed: start-up builds none of them. `get()` returns
// the dialog, building it if it was not yet.
Loader {
    active: false
    function get() { active = true; return item }
}
