import QtQuick
import Meterlark.Views
import QtQuick.Layouts

// One action: icon, label and a shortcut hint, with a faint rounded highlight
// while the pointer is over the row. The hover region is the whole row; the
// highlight and the content sit 4 px inside it on the left and right.
// For the keyboard and screen readers it is a button: Tab reaches it (a ring
// in the highlight colour marks it), Return or Space runs the action, and
// its shortcut is its description.
Item {
    id: root

    property string icon
    property string label
    // Shown only; the view that holds the row registers the key.
    property string shortcut
    property bool isDestructive: false
    // Called without arguments when the row is clicked.
    property var action
    readonly property bool isHovered: mouse.containsMouse

    function activate() {
        if (typeof root.action === "function")
            root.action()
    }

    readonly property color primary: palette.windowText

    implicitWidth: content.implicitWidth + 2 * (4 + 12)
    implicitHeight: content.implicitHeight + 2 * 6

    activeFocusOnTab: true
    Keys.onReturnPressed: root.activate()
    Keys.onEnterPressed: root.activate()
    Keys.onSpacePressed: root.activate()
    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.description: root.shortcut
    Accessible.focusable: true
    Accessible.onPressAction: root.activate()

    Rectangle {
        objectName: "highlight"
        x: 4
        width: parent.width - 8
        height: parent.height
        radius: 6
        color: UsageFormat.withOpacity(root.primary, root.isHovered ? 0.07 : 0)
        border.width: root.activeFocus ? 2 : 0
        border.color: root.palette.highlight
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 4 + 12
        anchors.rightMargin: 4 + 12
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8
        // Plain-button feedback while pressed.
        opacity: mouse.pressed ? 0.6 : 1

        Item {
            implicitWidth: 16
            implicitHeight: rowIcon.implicitHeight
            Symbol {
                id: rowIcon
                objectName: "rowIcon"
                anchors.centerIn: parent
                name: root.icon
                size: 13
                weight: 1.8
                color: root.isDestructive ? Qt.rgba(1, 0, 0, 0.85) : UsageFormat.labelColor(root.primary, 2)
            }
        }
        Text {
            objectName: "rowLabel"
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: root.isDestructive ? Qt.rgba(1, 0, 0, 0.9) : root.primary
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: "rowShortcut"
            text: root.shortcut
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: UsageFormat.labelColor(root.primary, 3)
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.activate()
    }
}
