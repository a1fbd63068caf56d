import QtQuick
import Meterlark.Views
import QtQuick.Layouts

// A thin horizontal separator across the width it is given. The line is the
// text colour at half alpha; callers fade it further with `opacity`.
Rectangle {
    implicitHeight: 1
    Layout.fillWidth: true
    color: UsageFormat.withOpacity(palette.windowText, 0.5)
    Accessible.ignored: true
}
