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
        contentHeight: form.implicitHeight + 2 * 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            x: 20
            y: 16
            width: flick.width - 40
            spacing: 14

            SettingsSection {
                title: "Usage Budget"

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4

                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "Daily cost budget" }
                        Item { Layout.fillWidth: true }
                        DigitText {
                            objectName: "budgetText"
                            text: UsageFormat.budgetText(root.settings.dailyBudgetUSD)
                            font: root.font
                            color: root.secondary
                        }
                    }
                    Slider {
                        objectName: "budgetSlider"
                        Layout.fillWidth: true
                        from: 1
                        to: 100
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: root.settings.dailyBudgetUSD
                        onMoved: root.settings.dailyBudgetUSD = Math.round(value)
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Set a daily budget to track percentage-based usage. Meterlark will show your usage against this budget."
                        wrapMode: Text.Wrap
                        font: root.captionFont
                        color: root.secondary
                    }
                }
            }

            SettingsSection {
                title: "Notifications"

                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "Enable usage warnings" }
                    Item { Layout.fillWidth: true }
                    Switch {
                        objectName: "warningsToggle"
                        Accessible.name: "Enable usage warnings"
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
                        Label { text: "Warning at" }
                        Item { Layout.fillWidth: true }
                        DigitText {
                            objectName: "warningText"
                            text: UsageFormat.wholePercent(root.settings.warningThreshold)
                            font: root.font
                            color: root.secondary
                        }
                    }
                    Slider {
                        objectName: "warningSlider"
                        Layout.fillWidth: true
                        from: 0.5
                        to: 0.95
                        stepSize: 0.05
                        snapMode: Slider.SnapAlways
                        value: root.settings.warningThreshold
                        // Whole hundredths, so that a step lands on 0.75 and
                        // not on 0.7499999… (which would read as 74%).
                        onMoved: root.settings.warningThreshold = Math.round(value * 100) / 100
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "Critical at" }
                        Item { Layout.fillWidth: true }
                        DigitText {
                            objectName: "criticalText"
                            text: UsageFormat.wholePercent(root.settings.criticalThreshold)
                            font: root.font
                            color: root.secondary
                        }
                    }
                    Slider {
                        objectName: "criticalSlider"
                        Layout.fillWidth: true
                        from: 0.7
                        to: 1.0
                        stepSize: 0.05
                        snapMode: Slider.SnapAlways
                        value: root.settings.criticalThreshold
                        onMoved: root.settings.criticalThreshold = Math.round(value * 100) / 100
                    }
                }
            }

            SettingsSection {
                title: "Data Source"

                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "Data directory" }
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
                    Label { text: "Price file" }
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
                    Label { text: "Prices" }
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
                    Label { text: "Privacy" }
                    Item { Layout.fillWidth: true }
                    Label {
                        text: "All processing is local"
                        font: root.captionFont
                        color: root.secondary
                    }
                }
            }

            SettingsSection {
                title: "System"

                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "Launch at login" }
                    Item { Layout.fillWidth: true }
                    Switch {
                        objectName: "launchToggle"
                        Accessible.name: "Launch at login"
                        checked: root.settings.launchAtLogin
                        onToggled: root.settings.launchAtLogin = checked
                    }
                }
            }
        }
    }
}
