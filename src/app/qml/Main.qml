import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Quorlin"
    width: 1140
    height: 800
    visible: true

    Label {
        anchors.centerIn: parent
        text: "Quorlin"
        font.pixelSize: 28
    }
}
