import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

AppDialog {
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
        Accessible.name: "Folder Name"
        onAccepted: dlg.accept()
    }
    footer: DialogButtonBox {
        AppButton { kind: "dialog"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        AppButton { kind: "dialog"; text: "Rename"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
    }
}
