import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

Dialog {
    id: dlg
    property string noteId
    property alias newTitle: field.text
    function openFor(id, title) { noteId = id; field.text = title; open(); field.forceActiveFocus(); field.selectAll() }
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    title: "Rename Folder"
    width: 360
    contentItem: TextField {
        id: field
        placeholderText: "Folder Name"
        onAccepted: dlg.accept()
    }
    footer: DialogButtonBox {
        Button { text: "Cancel"; flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        Button { text: "Rename"; flat: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
    }
}
