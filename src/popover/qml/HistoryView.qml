import QtQuick
import Meterlark.Views
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// The History window content: the period choice, a bar chart of each day's
// cost (oldest left) with a line at the daily budget, each bar in the colour
// of the state its share of the budget would have; pointing at a bar shows
// that day's figures and cost per model; the day table below, newest first.
// Every text from the agent is shown as plain text.
// The keyboard: Tab reaches the period buttons, the chart and the table; in
// the chart the arrows (and Home, End) step through the days, showing each
// day's tooltip; in the table the arrows walk the rows. A screen reader reads
// each bar and each row as one sentence.
Pane {
    id: root

    required property QtObject history

    readonly property var rows: history.rows
    readonly property color secondary: UsageFormat.labelColor(palette.windowText, 2)
    readonly property color gridColor: UsageFormat.withOpacity(palette.windowText, 0.15)

    implicitWidth: 760
    implicitHeight: 600
    padding: 16

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: qsTr("Cost per day")
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "totalText"
                text: root.history.totalText
                textFormat: Text.PlainText
                color: root.secondary
                Layout.leftMargin: 8
            }
            Item { Layout.fillWidth: true }
            Repeater {
                model: [7, 30, 90]
                Button {
                    objectName: "period" + modelData
                    text: qsTr("%n days", "", modelData)
                    checkable: true
                    checked: root.history.days === modelData
                    onClicked: root.history.days = modelData
                }
            }
        }

        FocusScope {
            id: chart
            objectName: "chart"
            Layout.fillWidth: true
            Layout.preferredHeight: 220

            readonly property int count: root.rows.length
            readonly property real slot: count > 0 ? width / count : width
            function heightFor(usd) { return Math.max(0, Math.min(1, usd / root.history.scaleUSD)) * height }

            // The day the keyboard is on (oldest 0); the newest at first and
            // after each change of period.
            property int currentIndex: count - 1
            onCountChanged: currentIndex = count - 1
            function step(to) {
                currentIndex = Math.max(0, Math.min(count - 1, to))
                const slot = bars.itemAt(currentIndex)
                if (slot)
                    slot.forceActiveFocus()
            }
            activeFocusOnTab: true
            onActiveFocusChanged: if (activeFocus) step(currentIndex)
            Keys.onLeftPressed: step(currentIndex - 1)
            Keys.onRightPressed: step(currentIndex + 1)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Home)
                    step(0)
                else if (event.key === Qt.Key_End)
                    step(count - 1)
                else
                    return
                event.accepted = true
            }
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Cost per day, oldest first")

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: root.gridColor
            }

            Repeater {
                id: bars
                objectName: "bars"
                model: chart.count
                Item {
                    id: slotItem
                    // Oldest left: rows are newest first.
                    readonly property var day: root.rows[chart.count - 1 - index]
                    readonly property bool stepped: activeFocus
                    objectName: "slot_" + day.date
                    x: index * chart.slot
                    width: chart.slot
                    height: chart.height
                    Accessible.role: Accessible.ListItem
                    Accessible.name: day.daySentence
                    Accessible.focusable: true

                    Rectangle {
                        objectName: "bar_" + slotItem.day.date
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.max(1, chart.slot * 0.7)
                        height: chart.heightFor(slotItem.day.costUSD)
                        radius: Math.min(3, width / 3)
                        color: UsageFormat.stateColor(slotItem.day.state)
                        opacity: hover.containsMouse || slotItem.stepped ? 1.0 : 0.85
                    }
                    // The keyboard's mark: a ring around the whole slot.
                    Rectangle {
                        objectName: "focusRing_" + slotItem.day.date
                        visible: slotItem.stepped
                        anchors.fill: parent
                        color: "transparent"
                        radius: 3
                        border.width: 2
                        border.color: root.palette.highlight
                    }
                    MouseArea {
                        id: hover
                        anchors.fill: parent
                        hoverEnabled: true
                    }
                    ToolTip {
                        objectName: "tooltip_" + slotItem.day.date
                        visible: hover.containsMouse || slotItem.stepped
                        delay: 0
                        text: slotItem.day.tooltip
                        contentItem: Text {
                            text: slotItem.day.tooltip
                            textFormat: Text.PlainText
                            color: palette.toolTipText
                            font: root.font
                        }
                    }
                }
            }

            Rectangle {
                objectName: "budgetLine"
                visible: root.history.hasLimit
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                y: chart.height - chart.heightFor(root.history.budgetUSD)
                color: UsageFormat.stateColor("critical")
                Label {
                    anchors.left: parent.left
                    anchors.bottom: parent.top
                    text: UsageFormat.budgetText(root.history.budgetUSD)
                    color: root.secondary
                    font.pixelSize: 11
                }
            }
        }

        // The period's first and last day under the chart.
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: -8
            Label {
                objectName: "firstDay"
                text: root.rows.length > 0 ? root.rows[root.rows.length - 1].date : ""
                color: root.secondary
                font.pixelSize: 11
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "lastDay"
                text: root.rows.length > 0 ? root.rows[0].date : ""
                color: root.secondary
                font.pixelSize: 11
            }
        }

        ListView {
            id: table
            objectName: "table"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // A list model that changes in place: a refresh keeps the rows.
            model: root.history.table
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            // Rows are made as they come into view: made ahead, in the
            // background, a row half made when a shorter period removed it
            // drew a warning from Qt 6.4.
            cacheBuffer: 0
            highlight: Rectangle {
                visible: table.activeFocus
                color: UsageFormat.withOpacity(root.palette.highlight, 0.25)
                border.width: 1
                border.color: root.palette.highlight
                radius: 3
            }
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Days, newest first")
            // Rows that arrive after the view was made leave no current row:
            // the keyboard starts on the newest.
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            ScrollBar.vertical: ScrollBar {}
            headerPositioning: ListView.OverlayHeader

            readonly property var widths: [100, 90, 100, 90, 70, 70]
            component Cell: Label {
                property int column
                Layout.preferredWidth: column < table.widths.length ? table.widths[column] : -1
                Layout.fillWidth: column >= table.widths.length
                horizontalAlignment: column > 0 && column < table.widths.length ? Text.AlignRight : Text.AlignLeft
                textFormat: Text.PlainText
                elide: Text.ElideRight
                leftPadding: column === table.widths.length ? 16 : 0
            }

            header: Rectangle {
                width: table.width
                height: 26
                z: 2
                color: palette.window
                RowLayout {
                    anchors.fill: parent
                    spacing: 0
                    Repeater {
                        model: [qsTr("Date"), qsTr("Cost"), qsTr("Input"), qsTr("Output"), qsTr("Records"), qsTr("Budget"), qsTr("Top model")]
                        Cell {
                            column: index
                            text: modelData
                            font.weight: Font.DemiBold
                            color: root.secondary
                        }
                    }
                }
            }
            delegate: RowLayout {
                required property var day
                objectName: "row_" + day.date
                width: table.width
                height: 22
                spacing: 0
                Accessible.role: Accessible.ListItem
                Accessible.name: day.rowSentence
                Accessible.focusable: true
                Cell { column: 0; text: day.date }
                Cell { column: 1; text: day.costText }
                Cell { column: 2; text: day.inputText }
                Cell { column: 3; text: day.outputText }
                Cell { column: 4; text: day.recordsText }
                Cell { column: 5; text: day.shareText }
                Cell { column: 6; text: day.topModel === "" ? "\u2014" : day.topModel }
            }
        }
    }
}
