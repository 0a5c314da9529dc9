import QtQuick

// The summary line of a disclosure block: clicked, or Space / Enter while it has the focus,
// expands or collapses the block. The line itself (triangle and summary) is the message's text
// under it; this item adds the focus frame, the pointer and the name for screen readers.
Item {
    id: toggle
    required property int ordinal
    required property rect area
    required property string summary
    required property bool expanded
    property color focusColor: "#6750A4"
    signal toggled(int ordinal)

    x: area.x - 4
    y: area.y - 2
    width: area.width + 8
    height: area.height + 4
    visible: area.height > 0
    activeFocusOnTab: visible

    Accessible.role: Accessible.Button
    Accessible.name: summary
    // an expanded block reads as a pressed toggle
    Accessible.checkable: true
    Accessible.checked: expanded
    Accessible.onPressAction: toggled(ordinal)
    Keys.onSpacePressed: toggled(ordinal)
    Keys.onReturnPressed: toggled(ordinal)
    Keys.onEnterPressed: toggled(ordinal)

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: "transparent"
        border.width: 2
        border.color: toggle.focusColor
        visible: toggle.activeFocus
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: toggle.toggled(toggle.ordinal) }
}
