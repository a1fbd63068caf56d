import QtQuick
import Meterlark.Views
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// The Settings window content: four sections that edit the store. Every
// control writes its setting the moment the user changes it (onMoved,
// onToggled); nothing is written back on a value the control merely clamps,
// so a stored value outside a slider's range is shown as stored and stays
// stored until the user moves that slider.
Pane {
    id: root

    required property QtObject settings
    // Optional: any QObject with the properties path and state (texts) of
    // the user's price file; null leaves its rows out.
    property QtObject priceFile: null

    readonly property color secondary: UsageFormat.labelColor(palette.windowText, 2)
    readonly property font captionFont: font.pointSize > 0
        ? Qt.font({ family: font.family, pointSize: font.pointSize * 0.85 })
        : Qt.font({ family: font.family, pixelSize: Math.round(font.pixelSize * 0.85) })

    implicitWidth: 420
    implicitHeight: 480
    padding: 0

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: form.implicitHeight + 2 * 12
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        // The form fits the window at the desktop's usual font size (the
        // spacing is kept tight for that); with larger fonts it scrolls, and the control
        // that takes the keyboard scrolls into view.
        function reveal(item) {
            if (!item || !form.contains(item.mapToItem(form, item.width / 2, item.height / 2)))
                return
            const top = item.mapToItem(flick.contentItem, 0, 0).y - 8
            const bottom = top + item.height + 16
            if (top < contentY)
                contentY = Math.max(0, top)
            else if (bottom > contentY + height)
                contentY = Math.min(contentHeight - height, bottom - height)
        }
        Connections {
            target: root.Window.window
            function onActiveFocusItemChanged() { flick.reveal(root.Window.activeFocusItem) }
        }

        ColumnLayout {
            id: form
            x: 20
            y: 12
            width: flick.width - 40
            spacing: 10

            SettingsSection {
                title: qsTr("Usage Budget")

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4

                    RowLayout {
                        Layout.fillWidth: true
                        Label { id: budgetLabel; text: qsTr("Daily cost budget") }
                        Item { Layout.fillWidth: true }
                        DigitText {
                            id: budgetText
                            objectName: "budgetText"
                            text: UsageFormat.budgetText(root.settings.dailyBudgetUSD)
                            font: root.font
                            color: root.secondary
                        }
                    }
                    SettingsSlider {
                        objectName: "budgetSlider"
                        Layout.fillWidth: true
                        name: budgetLabel.text
                        valueText: budgetText.text
                        from: 1
                        to: 100
                        stepSize: 1
                        value: root.settings.dailyBudgetUSD
                        write: v => root.settings.dailyBudgetUSD = Math.round(v)
                    }
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Set a daily budget to track percentage-based usage. Meterlark will show your usage against this budget.")
                        wrapMode: Text.Wrap
                        font: root.captionFont
                        color: root.secondary
                    }
                }
            }

            SettingsSection {
                title: qsTr("Notifications")

                RowLayout {
                    Layout.fillWidth: true
                    Label { id: warningsLabel; text: qsTr("Enable usage warnings") }
                    Item { Layout.fillWidth: true }
                    Switch {
                        objectName: "warningsToggle"
                        Accessible.name: warningsLabel.text
                        checked: root.settings.notificationsEnabled
                        onToggled: root.settings.notificationsEnabled = checked
                    }
                }
                ColumnLayout {
                    objectName: "thresholds"
                    visible: root.settings.notificationsEnabled
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.leftMargin: 16

                    RowLayout {
                        Layout.fillWidth: true
                        Label { id: warningLabel; text: qsTr("Warning at") }
                        Item { Layout.fillWidth: true }
                        DigitText {
                            id: warningText
                            objectName: "warningText"
                            text: UsageFormat.wholePercent(root.settings.warningThreshold)
                            font: root.font
                            color: root.secondary
                        }
                    }
                    // In whole percent, as shown; stored as whole hundredths,
                    // so that a step lands on 0.75 and not on 0.7499999…
                    // (which would read as 74%).
                    SettingsSlider {
                        objectName: "warningSlider"
                        Layout.fillWidth: true
                        name: warningLabel.text
                        valueText: warningText.text
                        from: 50
                        to: 95
                        stepSize: 5
                        pageStep: 10
                        value: root.settings.warningThreshold * 100
                        write: v => root.settings.warningThreshold = Math.round(v) / 100
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { id: criticalLabel; text: qsTr("Critical at") }
                        Item { Layout.fillWidth: true }
                        DigitText {
                            id: criticalText
                            objectName: "criticalText"
                            text: UsageFormat.wholePercent(root.settings.criticalThreshold)
                            font: root.font
                            color: root.secondary
                        }
                    }
                    SettingsSlider {
                        objectName: "criticalSlider"
                        Layout.fillWidth: true
                        name: criticalLabel.text
                        valueText: criticalText.text
                        from: 70
                        to: 100
                        stepSize: 5
                        pageStep: 10
                        value: root.settings.criticalThreshold * 100
                        write: v => root.settings.criticalThreshold = Math.round(v) / 100
                    }
                }
            }

            SettingsSection {
                title: qsTr("Data Source")

                RowLayout {
                    Layout.fillWidth: true
                    Label { text: qsTr("Data directory") }
                    Item { Layout.fillWidth: true }
                    Label {
                        objectName: "dataDirectory"
                        text: "~/.local/share/vantrel"
                        font: root.captionFont
                        color: root.secondary
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: root.priceFile !== null
                    Label { text: qsTr("Price file") }
                    Item { Layout.fillWidth: true }
                    Label {
                        objectName: "priceFilePath"
                        text: root.priceFile ? root.priceFile.path : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: root.captionFont
                        color: root.secondary
                        Layout.maximumWidth: 260
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: root.priceFile !== null
                    Label { text: qsTr("Prices") }
                    Item { Layout.fillWidth: true }
                    // The file's state, or the first problem found in it
                    // (user text: plain, elided).
                    Label {
                        objectName: "priceFileState"
                        text: root.priceFile ? root.priceFile.state : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: root.captionFont
                        color: root.secondary
                        Layout.maximumWidth: 260
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: qsTr("Privacy") }
                    Item { Layout.fillWidth: true }
                    Label {
                        text: qsTr("All processing is local")
                        font: root.captionFont
                        color: root.secondary
                    }
                }
            }

            SettingsSection {
                title: qsTr("System")

                RowLayout {
                    Layout.fillWidth: true
                    Label { id: launchLabel; text: qsTr("Launch at login") }
                    Item { Layout.fillWidth: true }
                    Switch {
                        objectName: "launchToggle"
                        Accessible.name: launchLabel.text
                        checked: root.settings.launchAtLogin
                        onToggled: root.settings.launchAtLogin = checked
                    }
                }
            }
        }
    }
}
