import QtQuick
import Meterlark.Views
import QtQuick.Layouts

// Emblem and name on the left, the activity dot and word on the right.
Item {
    id: root

    property bool isActive: false

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 22

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 11
        anchors.bottomMargin: 11
        spacing: 8

        Symbol {
            objectName: "emblem"
            name: "meterlark"
            size: 20
            weight: 2.4
            color: Qt.rgba(0.29, 0.36, 1.0, 1)
        }
        Text {
            objectName: "title"
            text: qsTr("Meterlark")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: root.palette.windowText
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }
        RowLayout {
            spacing: 5
            Rectangle {
                objectName: "activityDot"
                implicitWidth: 7
                implicitHeight: 7
                radius: 3.5
                color: UsageFormat.stateColor(root.isActive ? "healthy" : "idle")
                Accessible.ignored: true
            }
            Text {
                objectName: "activityText"
                text: root.isActive ? qsTr("Active") : qsTr("Idle")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                color: UsageFormat.labelColor(root.palette.windowText, 2)
            }
        }
    }
}
