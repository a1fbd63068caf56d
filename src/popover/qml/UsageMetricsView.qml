import QtQuick
import Meterlark.Views
import QtQuick.Layouts

// Today's figures: the large percentage and the cost on the left, the reset
// countdown on the right, the provider line, the bar, the guidance line and
// the pace.
// The state that colours them is the usage's own (fixed bounds 0.7 and 0.9),
// never the notification thresholds.
// Each piece is one object for a screen reader, named with what it shows in
// words ("$8.40 spent today"); the names follow the figures in place.
ColumnLayout {
    id: root

    property var usage
    readonly property string usageState: UsageFormat.stateName(usage)
    readonly property color secondary: UsageFormat.labelColor(palette.windowText, 2)
    readonly property color tertiary: UsageFormat.labelColor(palette.windowText, 3)

    spacing: 10

    RowLayout {
        spacing: 0
        Layout.fillWidth: true
        // Never wider than the block: a figure too wide to fit (not one the
        // calculator makes) is cut off here instead of widening the block.
        Layout.minimumWidth: 0
        clip: true

        ColumnLayout {
            spacing: 1
            Layout.alignment: Qt.AlignLeft | Qt.AlignBottom

            DigitText {
                objectName: "percentText"
                text: UsageFormat.percentText(root.usage)
                color: root.usage.hasLimit ? UsageFormat.stateColor(root.usageState) : root.secondary
                rolling: root.usage.hasLimit
                Accessible.role: Accessible.StaticText
                Accessible.name: root.usage.hasLimit ? qsTr("%1 used").arg(text) : qsTr("No daily budget")
                font.pixelSize: 44
                font.weight: Font.Bold
            }
            Text {
                objectName: "costText"
                text: UsageFormat.costText(root.usage.costUSD)
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("%1 spent today").arg(UsageFormat.dollars(root.usage.costUSD))
                font.pixelSize: 11
                color: root.secondary
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }
        ColumnLayout {
            spacing: 1
            Layout.alignment: Qt.AlignRight | Qt.AlignBottom

            DigitText {
                objectName: "countdownText"
                Layout.alignment: Qt.AlignRight
                text: UsageFormat.countdownText(root.usage)
                color: root.palette.windowText
                rolling: root.usage.hasLimit
                // The caption below is part of this name.
                Accessible.role: Accessible.StaticText
                Accessible.name: root.usage.hasLimit ? qsTr("%1 until reset").arg(text) : countdownCaption.text
                font.pixelSize: 26
                font.weight: Font.DemiBold
            }
            Text {
                id: countdownCaption
                objectName: "countdownCaption"
                Layout.alignment: Qt.AlignRight
                text: UsageFormat.countdownCaption(root.usage)
                font.pixelSize: 11
                color: root.secondary
            }
        }
    }

    RowLayout {
        objectName: "providerLine"
        visible: UsageFormat.providerText(root.usage) !== ""
        spacing: 4
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Accessible.role: Accessible.StaticText
        Accessible.ignored: !visible
        Accessible.name: root.usage.model !== ""
            ? qsTr("Provider %1, model %2").arg(providerText.text).arg(root.usage.model)
            : qsTr("Provider %1").arg(providerText.text)

        Symbol {
            objectName: "cpuSymbol"
            name: "cpu"
            size: 11
            weight: 1.8
            color: root.tertiary
        }
        // Agent data: plain text only, elided when the line is full.
        Text {
            id: providerText
            objectName: "providerText"
            text: UsageFormat.providerText(root.usage)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            font.weight: Font.Medium
            color: root.secondary
            Layout.fillWidth: true
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.maximumWidth: Math.ceil(implicitWidth)
        }
        Text {
            objectName: "modelSlash"
            visible: root.usage.model !== ""
            text: "/"
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: root.tertiary
        }
        Text {
            objectName: "modelText"
            visible: root.usage.model !== ""
            text: root.usage.model
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            font.weight: Font.Medium
            color: root.secondary
            Layout.fillWidth: true
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.maximumWidth: Math.ceil(implicitWidth)
        }
        Item {
            Layout.fillWidth: true
        }
    }

    // Under the provider line when some of today's cost rests on the default
    // price; the tooltip names the models (agent data: plain text only).
    Text {
        id: estimated
        objectName: "estimatedText"
        visible: text !== ""
        text: UsageFormat.estimatedText(root.usage)
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 11
        color: root.tertiary
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.topMargin: -6
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !visible
        // What the tooltip shows, for those who cannot point at the line.
        Accessible.description: root.usage.defaultPricedModels.join(", ")

        HoverHandler {
            id: estimatedHover
        }
        // A plain item rather than a Controls ToolTip (which draws into the
        // same window in any case): the popover is built at start, and the
        // Controls modules would stay loaded for this one line, some
        // megabytes of an idle program.
        Rectangle {
            id: estimatedTip
            objectName: "estimatedToolTip"
            property Item contentItem: estimatedModels
            visible: false
            z: 100
            y: estimated.height + 4
            width: estimatedModels.implicitWidth + 12
            height: estimatedModels.implicitHeight + 8
            radius: 4
            color: tipPalette.window
            border.color: tipPalette.mid
            SystemPalette {
                id: tipPalette
            }
            Text {
                id: estimatedModels
                objectName: "estimatedModels"
                x: 6
                y: 4
                text: UsageFormat.estimatedModelsText(root.usage)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: tipPalette.windowText
            }
        }
        // Shown after the pointer has rested on the line a moment.
        Timer {
            interval: 400
            running: estimatedHover.hovered && estimated.visible
            onTriggered: estimatedTip.visible = true
        }
        Connections {
            target: estimatedHover
            function onHoveredChanged() {
                if (!estimatedHover.hovered)
                    estimatedTip.visible = false
            }
        }
    }

    UsageProgressBar {
        objectName: "progressBar"
        Layout.fillWidth: true
        percent: UsageFormat.barFraction(root.usage)
        usageState: root.usageState
        // Qt gives a progress bar no readable value: the figure is in the name.
        Accessible.name: root.usage.hasLimit
            ? qsTr("%1 of the daily budget used").arg(UsageFormat.percentText(root.usage))
            : qsTr("No daily budget set")
    }

    GuidanceTextView {
        objectName: "guidance"
        Layout.fillWidth: true
        usageState: root.usageState
    }

    // The pace and when the budget runs out at it; no line without a pace.
    Text {
        objectName: "paceText"
        visible: text !== ""
        text: UsageFormat.paceText(root.usage)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: root.secondary
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.topMargin: -4
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
