import QtQuick
import Meterlark.Views
import QtQuick.Layouts

// A dot in the state's colour and one sentence of advice that wraps rather
// than being cut off.
RowLayout {
    id: root

    property string usageState: "idle"

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: guidance.text

    Rectangle {
        objectName: "guidanceDot"
        implicitWidth: 7
        implicitHeight: 7
        radius: 3.5
        color: UsageFormat.stateColor(root.usageState)
        Accessible.ignored: true
    }
    Text {
        id: guidance
        objectName: "guidanceText"
        text: UsageFormat.guidanceText(root.usageState)
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: UsageFormat.labelColor(root.palette.windowText, 2)
        Layout.fillWidth: true
        // Whole pixels: a natural width rounded down would wrap a line that fits.
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
    }
}
