import QtQuick
import Meterlark.Views
import QtQuick.Layouts

// The footer note, a faint divider and the Quit row.
Item {
    id: root

    signal quitRequested()
    // The key the Quit row names: the popover's own Quit shortcut.
    required property string quitShortcut

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 4

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 1

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Text {
                objectName: "footerNote"
                text: qsTr("Built using your local usage stats")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 11
                color: UsageFormat.labelColor(root.palette.windowText, 3)
            }
            Item {
                Layout.fillWidth: true
            }
        }
        Divider {
            objectName: "actionsDivider"
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 3
            Layout.bottomMargin: 3
            opacity: 0.4
        }
        MenuActionRow {
            objectName: "quitRow"
            Layout.fillWidth: true
            icon: "xmark.circle"
            label: qsTr("Quit Meterlark")
            shortcut: root.quitShortcut
            isDestructive: true
            action: function() { root.quitRequested() }
        }
    }
}
