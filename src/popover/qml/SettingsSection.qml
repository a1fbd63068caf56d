import QtQuick
import Meterlark.Views
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// One group of the Settings form: its title above a rounded box that holds
// the rows given as children.
ColumnLayout {
    id: root

    property string title
    default property alias rows: box.data

    spacing: 4
    Layout.fillWidth: true

    Label {
        text: root.title
        font.weight: Font.DemiBold
        Layout.leftMargin: 4
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight + 2 * 8
        radius: 8
        color: palette.base
        border.color: UsageFormat.withOpacity(palette.windowText, 0.15)

        ColumnLayout {
            id: box
            anchors.fill: parent
            anchors.margins: 8
            spacing: 6
        }
    }
}
