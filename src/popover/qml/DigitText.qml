import QtQuick

// A line of text whose digits all take the width of the widest digit, so a
// changing number does not make the text shift (Qt 6.4 has no switch for the
// font's tabular figures). With `rolling`, every character that changes rolls
// upward into place: the old one leaves at the top while the new one enters
// from below.
Item {
    id: root

    property string text
    property alias font: metrics.font
    property color color
    property bool rolling: false
    property int duration: 300

    readonly property real digitWidth: {
        let w = 0
        for (let d = 0; d <= 9; ++d)
            w = Math.max(w, metrics.advanceWidth(String(d)))
        return Math.ceil(w)
    }

    implicitWidth: row.implicitWidth
    implicitHeight: Math.ceil(metrics.height)

    FontMetrics {
        id: metrics
    }

    Row {
        id: row
        anchors.right: parent.right
        height: parent.height
        // Cells count from the end, so a new leading digit appears on the left
        // and the digits already shown stay in their cells.
        layoutDirection: Qt.RightToLeft

        Repeater {
            model: root.text.length

            Item {
                id: cell

                required property int index
                readonly property string character: root.text.charAt(root.text.length - 1 - index)
                property string shown

                width: character >= "0" && character <= "9" ? root.digitWidth : Math.ceil(metrics.advanceWidth(character))
                height: row.height
                clip: roll.running

                // Only a character that replaces one already on show rolls;
                // a new cell (or the first showing) appears in place.
                Component.onCompleted: shown = character
                onCharacterChanged: {
                    if (root.rolling && shown !== "" && shown !== character) {
                        previous.text = shown
                        roll.restart()
                    }
                    shown = character
                }

                Text {
                    id: current
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: cell.character
                    textFormat: Text.PlainText
                    font: metrics.font
                    color: root.color
                }
                Text {
                    id: previous
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    visible: roll.running
                    textFormat: Text.PlainText
                    font: metrics.font
                    color: root.color
                }

                ParallelAnimation {
                    id: roll
                    NumberAnimation { target: current; property: "y"; from: cell.height; to: 0; duration: root.duration; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: root.duration; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: previous; property: "y"; from: 0; to: -cell.height; duration: root.duration; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: root.duration; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
