import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorlin

// The AI-models tab: default and custom models with their enabled switches, and the dialog
// to add, edit or duplicate a custom model. Every change is stored at once.
Item {
    id: page
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    ModelsPageController { id: models }
    ModelDiscoveryController { id: discovery; objectName: "discovery" }
    // opened from the offer of the first start: the custom models, where the servers found
    // are looked for again and shown
    function takeOfferedChoice() {
        if (!FirstStartScan.takeChoice()) return
        tabs.currentIndex = 1
        discovery.scanLocalServers()
    }
    Component.onCompleted: {
        models.loadAllModels()
        takeOfferedChoice()
    }
    // the page is built in the background at start, before any offer is chosen
    Connections {
        target: FirstStartScan
        function onChosen() { takeOfferedChoice() }
    }

    component ModelCard: Rectangle {
        id: card
        property alias leading: leadingSlot.data
        property alias trailing: trailingSlot.data
        property string title
        property string subtitle
        Layout.fillWidth: true
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 64
        radius: 12
        color: ThemeController.colors.surfaceContainer
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            spacing: 12
            Item { id: leadingSlot; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height; visible: children.length > 0 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: card.title; textFormat: Text.PlainText; color: ThemeController.colors.onSurface; font.weight: Font.Medium; elide: Text.ElideRight; Layout.fillWidth: true }
                Label { text: card.subtitle; textFormat: Text.PlainText; visible: text.length > 0; color: ThemeController.colors.onSurfaceVariant; font.pixelSize: 12; elide: Text.ElideRight; Layout.fillWidth: true }
            }
            Row { id: trailingSlot; spacing: 4 }
        }
    }

    component FieldBlock: ColumnLayout {
        id: block
        property string label
        property string error
        default property alias field: holder.data
        Layout.fillWidth: true
        spacing: 2
        Label { text: block.label; font.pixelSize: 12; color: ThemeController.colors.onSurfaceVariant }
        Item { id: holder; Layout.fillWidth: true; implicitHeight: childrenRect.height }
        Label { visible: block.error.length > 0; text: block.error; color: ThemeController.colors.error; font.pixelSize: 12 }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        anchors.topMargin: 24
        spacing: 12

        Label {
            text: t("settings.ai_models.title")
            font.pixelSize: 24; font.bold: true
            color: ThemeController.colors.primary
        }
        TabBar {
            id: tabs
            objectName: "modelTabs"
            Layout.fillWidth: true
            TabButton { text: t("settings.ai_models.default_models") }
            TabButton { objectName: "customTabButton"; text: t("settings.ai_models.custom_models") }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            ListView {
                objectName: "defaultModelList"
                clip: true
                spacing: 8
                model: models.defaultModels
                ScrollBar.vertical: ScrollBar {}
                delegate: ModelCard {
                    required property string modelKey
                    required property string productName
                    required property string publisher
                    required property bool modelEnabled
                    title: productName
                    trailing: [
                        Label { anchors.verticalCenter: parent.verticalCenter; text: publisher; color: ThemeController.colors.onSurfaceVariant; font.pixelSize: 12 },
                        Switch {
                            objectName: "enable_" + modelKey
                            Accessible.name: productName
                            anchors.verticalCenter: parent.verticalCenter
                            checked: modelEnabled
                            onToggled: { models.toggleModel(modelKey, checked); checked = Qt.binding(() => modelEnabled) }
                        }
                    ]
                }
            }

            ColumnLayout {
                spacing: 12
                RowLayout {
                    spacing: 8
                    AppButton {
                        kind: "filled"
                        objectName: "addModelButton"
                        icon.source: "../icons/add.svg"
                        text: t("settings.ai_models.add_model")
                        onClicked: modelDialog.openFor("add", -1)
                    }
                    AppButton {
                        kind: "dialog"
                        objectName: "scanLocalButton"
                        enabled: !discovery.scanning
                        text: t("settings.ai_models.discovery.scan_local")
                        onClicked: discovery.scanLocalServers()
                    }
                    BusyIndicator { running: discovery.scanning; visible: running; implicitWidth: 32; implicitHeight: 32 }
                }
                // What the search for local servers found: picking a model opens the dialog on it.
                Label {
                    visible: discovery.scanned && !discovery.scanning && discovery.servers.length === 0
                    text: t("settings.ai_models.discovery.none_found")
                    color: ThemeController.colors.onSurfaceVariant
                }
                Repeater {
                    model: discovery.servers
                    delegate: ColumnLayout {
                        id: serverBlock
                        required property var modelData
                        readonly property string serverUrl: modelData.baseUrl
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            text: TranslationController.translateParams("settings.ai_models.discovery.found_server",
                                                                        { name: modelData.name, url: modelData.baseUrl })
                            textFormat: Text.PlainText
                            color: ThemeController.colors.onSurface
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 6
                            Repeater {
                                model: modelData.models
                                delegate: AppButton {
                                    required property string modelData
                                    kind: "dialog"
                                    text: modelData
                                    onClicked: modelDialog.openPrefilled(serverBlock.serverUrl, modelData)
                                }
                            }
                        }
                    }
                }
                ListView {
                    objectName: "customModelList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 8
                    model: models.customModels
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ModelCard {
                        id: customCard
                        required property int index
                        required property string modelKey
                        required property string productName
                        required property string modelId
                        required property bool modelEnabled
                        title: productName
                        subtitle: modelId
                        leading: IconImage { source: "../icons/sparkle.svg"; sourceSize: Qt.size(22, 22); color: ThemeController.colors.primary }
                        trailing: [
                            IconButton { anchors.verticalCenter: parent.verticalCenter; icon.source: "../icons/" + "edit" + ".svg"; tip: t("settings.ai_models.edit_model"); onClicked: modelDialog.openFor("edit", customCard.index) },
                            IconButton { anchors.verticalCenter: parent.verticalCenter; icon.source: "../icons/" + "duplicate" + ".svg"; tip: t("settings.ai_models.duplicate_model"); onClicked: modelDialog.openFor("duplicate", customCard.index) },
                            IconButton {
                                anchors.verticalCenter: parent.verticalCenter
                                icon.source: "../icons/" + "trash" + ".svg"; tip: t("settings.ai_models.delete_model")
                                onClicked: if (models.canDelete()) { deleteDialog.row = customCard.index; deleteDialog.open() }
                            },
                            Switch {
                                anchors.verticalCenter: parent.verticalCenter
                                Accessible.name: productName
                                checked: modelEnabled
                                onToggled: { models.toggleModel(modelKey, checked); checked = Qt.binding(() => modelEnabled) }
                            }
                        ]
                    }
                }
            }
        }
    }

    // Delete confirmation, closed only by its buttons.
    AppDialog {
        id: deleteDialog
        property int row: -1
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        width: 400
        title: t("settings.ai_models.delete_model")
        contentItem: Label { text: t("settings.ai_models.actions.confirm_delete"); wrapMode: Text.Wrap; color: ThemeController.colors.onSurface }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("settings.ai_models.actions.cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            AppButton {
                kind: "danger"
                text: t("settings.ai_models.actions.delete")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: models.deleteCustomModel(row)
    }

    // Add / edit / duplicate, closed only by its buttons; validation runs on confirm.
    AppDialog {
        id: modelDialog
        objectName: "modelDialog"
        property string mode: "add"
        property int row: -1
        property var errors: ({})
        property string selectedType: "openai"
        function openFor(m, r) {
            mode = m; row = r; errors = {}
            const f = models.dialogFields(m, r)
            nameField.text = f.productName
            modelIdField.text = f.modelId
            urlField.text = f.baseUrl
            keyField.text = f.apiKey
            tempField.text = f.temperature
            tokensField.text = f.maxTokens
            budgetField.text = f.thinkingBudget
            selectedType = f.type
            discovery.clear()
            open()
        }
        // A new model of a server found on this machine: its address and model, no key.
        function openPrefilled(url, modelName) {
            openFor("add", -1)
            urlField.text = url
            modelIdField.text = modelName
            nameField.text = modelName
        }
        function fields() {
            return { productName: nameField.text, modelId: modelIdField.text, baseUrl: urlField.text,
                     apiKey: keyField.text, temperature: tempField.text, maxTokens: tokensField.text,
                     type: selectedType, thinkingBudget: budgetField.text }
        }
        function err(name) { return errors[name] ? t(errors[name]) : "" }
        function confirm() {
            errors = models.saveModel(mode, row, fields())
            if (Object.keys(errors).length === 0) close()
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        width: 520
        title: mode === "add" ? t("settings.ai_models.add_model") : t("settings.ai_models.edit_model")

        contentItem: ColumnLayout {
            spacing: 8
            FieldBlock {
                label: t("settings.ai_models.model_info.display_name"); error: modelDialog.err("productName")
                TextField { id: nameField; objectName: "nameField"; Accessible.name: t("settings.ai_models.model_info.display_name"); width: parent.width; placeholderText: t("settings.ai_models.model_info.display_name_hint") }
            }
            FieldBlock {
                label: t("settings.ai_models.model_info.api_provider"); error: modelDialog.err("type")
                ComboBox {
                    id: kindCombo
                    objectName: "kindCombo"
                    Accessible.name: t("settings.ai_models.model_info.api_provider")
                    width: parent.width
                    model: models.providerKinds
                    displayText: t("settings.ai_models.providers." + modelDialog.selectedType)
                    currentIndex: models.providerKinds.indexOf(modelDialog.selectedType)
                    delegate: ItemDelegate {
                        required property string modelData
                        required property int index
                        width: kindCombo.width
                        text: t("settings.ai_models.providers." + modelData)
                        highlighted: kindCombo.highlightedIndex === index
                    }
                    onActivated: (i) => modelDialog.selectedType = models.providerKinds[i]
                }
            }
            FieldBlock {
                label: t("settings.ai_models.model_info.model_name"); error: modelDialog.err("modelId")
                TextField { id: modelIdField; objectName: "modelIdField"; Accessible.name: t("settings.ai_models.model_info.model_name"); width: parent.width; placeholderText: t("settings.ai_models.model_info.model_name_hint") }
            }
            FieldBlock {
                label: t("settings.ai_models.model_info.base_url"); error: modelDialog.err("baseUrl")
                TextField {
                    id: urlField
                    objectName: "urlField"
                    Accessible.name: t("settings.ai_models.model_info.base_url")
                    width: parent.width
                    rightPadding: 44
                    placeholderText: t("settings.ai_models.model_info.base_url_hint")
                    IconButton {
                        objectName: "urlInfoButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        icon.source: "../icons/info.svg"
                        tip: t("settings.ai_models.model_info.url_info.title")
                        onClicked: urlInfoDialog.open()
                    }
                }
            }
            // Asks the server at the base URL for its models and offers them to pick.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                AppButton {
                    kind: "dialog"
                    objectName: "findModelsButton"
                    enabled: urlField.text.length > 0 && !discovery.busy
                    text: t("settings.ai_models.discovery.find_models")
                    onClicked: discovery.findModels(urlField.text, keyField.text)
                }
                BusyIndicator { running: discovery.busy; visible: running; implicitWidth: 28; implicitHeight: 28 }
                ComboBox {
                    id: foundCombo
                    objectName: "foundModelsCombo"
                    Layout.fillWidth: true
                    visible: discovery.models.length > 0
                    model: discovery.models
                    displayText: t("settings.ai_models.discovery.pick_model")
                    Accessible.name: t("settings.ai_models.discovery.pick_model")
                    onActivated: (i) => {
                        modelIdField.text = discovery.models[i]
                        urlField.text = discovery.chatBaseUrl
                        if (nameField.text.length === 0) nameField.text = discovery.models[i]
                    }
                }
                Label {
                    Layout.fillWidth: true
                    visible: discovery.errorText.length > 0
                    text: discovery.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeController.colors.error
                    font.pixelSize: 12
                }
            }
            FieldBlock {
                label: t("settings.ai_models.model_info.api_key"); error: modelDialog.err("apiKey")
                TextField { id: keyField; objectName: "keyField"; Accessible.name: t("settings.ai_models.model_info.api_key"); width: parent.width; echoMode: TextInput.Password; placeholderText: t("settings.ai_models.model_info.api_key_hint") }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                FieldBlock {
                    Layout.preferredWidth: 1
                    label: t("settings.ai_models.model_info.temperature"); error: modelDialog.err("temperature")
                    TextField { id: tempField; objectName: "tempField"; Accessible.name: t("settings.ai_models.model_info.temperature"); width: parent.width; inputMethodHints: Qt.ImhFormattedNumbersOnly; placeholderText: t("settings.ai_models.model_info.temperature_hint") }
                }
                FieldBlock {
                    Layout.preferredWidth: 1
                    label: t("settings.ai_models.model_info.max_tokens"); error: modelDialog.err("maxTokens")
                    TextField { id: tokensField; objectName: "tokensField"; Accessible.name: t("settings.ai_models.model_info.max_tokens"); width: parent.width; inputMethodHints: Qt.ImhDigitsOnly; placeholderText: t("settings.ai_models.model_info.max_tokens_hint") }
                }
            }
            // Anthropic's extended thinking: tokens the model may think before it answers
            FieldBlock {
                visible: modelDialog.selectedType === "claude"
                label: t("settings.ai_models.model_info.thinking_budget"); error: modelDialog.err("thinkingBudget")
                TextField { id: budgetField; objectName: "budgetField"; Accessible.name: t("settings.ai_models.model_info.thinking_budget"); width: parent.width; inputMethodHints: Qt.ImhDigitsOnly; placeholderText: t("settings.ai_models.model_info.thinking_budget_hint") }
            }
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("settings.ai_models.actions.cancel"); onClicked: modelDialog.close() }
            AppButton {
                kind: "filled"
                objectName: "confirmModelButton"
                text: modelDialog.mode === "edit" ? t("settings.ai_models.actions.save") : t("settings.ai_models.add_model")
                onClicked: modelDialog.confirm()
            }
        }
    }

    // Example base URL of the chosen provider kind; the copy button fills the URL field.
    AppDialog {
        id: urlInfoDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 460
        title: t("settings.ai_models.model_info.url_info.title")
        readonly property string example: models.exampleUrl(modelDialog.selectedType)
        contentItem: ColumnLayout {
            spacing: 8
            Label { text: t("settings.ai_models.model_info.url_info.example"); wrapMode: Text.Wrap; Layout.fillWidth: true; color: ThemeController.colors.onSurface }
            RowLayout {
                Layout.fillWidth: true
                // shown whole: an address cut short cannot be copied by eye
                Label { objectName: "exampleUrl"; text: urlInfoDialog.example; Layout.fillWidth: true; font.family: "monospace"; color: ThemeController.colors.primary; wrapMode: Text.WrapAnywhere }
                IconButton {
                    objectName: "copyExampleButton"
                    icon.source: "../icons/" + "copy" + ".svg"
                    tip: t("settings.ai_models.model_info.url_info.copy_tooltip")
                    onClicked: { urlField.text = urlInfoDialog.example; urlInfoDialog.close() }
                }
            }
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("settings.ai_models.actions.close"); onClicked: urlInfoDialog.close() }
        }
    }
}
