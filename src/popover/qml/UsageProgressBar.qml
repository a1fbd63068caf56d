import QtQuick
import Meterlark.Views

// A 6 px bar: a faint track and a fill in the state's gradient, W × percent
// wide (capped at full; negative or NaN draws nothing), easing to each new
// value over half a second.
Item {
    id: root

    property real percent: 0
    property string usageState: "idle"

    implicitHeight: 6
    Accessible.role: Accessible.ProgressBar

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: 3
        color: UsageFormat.withOpacity(root.palette.windowText, 0.09)
    }
    Rectangle {
        objectName: "fill"
        height: parent.height
        width: UsageFormat.fillWidth(root.width, root.percent)
        radius: 3
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: UsageFormat.gradientColor(root.usageState, 0) }
            GradientStop { position: 1; color: UsageFormat.gradientColor(root.usageState, 1) }
        }
        Behavior on width {
            NumberAnimation { duration: 500; easing.type: Easing.InOutQuad }
        }
    }
}
