import QtQuick
import QtQuick.Controls.Fusion

// A slider of the Settings form as the keyboard and screen readers need it:
// a name, its range and value in the units it is shown in (a threshold
// runs 50 to 95, in percent), the value as shown ("80%") for its
// description; the arrows move it a step, PageUp/PageDown a page,
// Home/End to its ends. Every move by the user goes through `write`; the
// value itself follows the setting it is bound to, so a stored value the
// slider merely clamps stays stored.
Slider {
    id: root

    required property string name
    required property string valueText
    // Called with the new value on each move by the user.
    required property var write
    property real pageStep: 10 * stepSize
    // The names Qt's accessibility reads a slider's range from.
    readonly property real minimumValue: from
    readonly property real maximumValue: to

    snapMode: Slider.SnapAlways
    Accessible.name: name
    Accessible.description: valueText

    onMoved: write(value)

    function moveTo(target) {
        const v = Math.max(from, Math.min(to, Math.round((target - from) / stepSize) * stepSize + from))
        if (v !== value)
            write(v)
    }
    Keys.onPressed: (event) => {
        switch (event.key) {
        case Qt.Key_Home: moveTo(from); break
        case Qt.Key_End: moveTo(to); break
        case Qt.Key_PageUp: moveTo(value + pageStep); break
        case Qt.Key_PageDown: moveTo(value - pageStep); break
        default: return
        }
        event.accepted = true
    }
}
