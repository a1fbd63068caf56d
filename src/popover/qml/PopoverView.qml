import QtQuick
import Meterlark.Views
import QtQuick.Layouts

// The popover content: header, metrics and actions between two faint
// dividers, 280 wide, on a rounded panel. Everything shown comes from
// `engine.usage` and is re-evaluated whenever the engine announces a new one.
// A focus scope that has the keyboard as soon as the window is active: Tab
// then reaches the rows (no row has the focus at first, so a stray Return
// quits nothing).
FocusScope {
    id: root

    required property QtObject engine
    // True when the hosting window cannot be translucent: the panel then fills
    // the whole rectangle, so no black corners show.
    property bool opaqueBackground: false

    // The Quit row was clicked, or Ctrl+Q pressed while the popover window
    // has focus.
    signal quitRequested()
    // Ctrl+, while the popover window has focus.
    signal settingsRequested()
    signal historyRequested()

    readonly property var usage: engine.usage

    implicitWidth: 280
    implicitHeight: content.implicitHeight
    focus: true

    // What a screen reader says of the whole panel: its name and the keys
    // that have no row of their own.
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Meterlark")
    Accessible.description: qsTr("Ctrl+, opens Settings. Ctrl+H opens History. Escape closes.")

    Rectangle {
        id: panel
        objectName: "panel"
        anchors.fill: parent
        radius: root.opaqueBackground ? 0 : 12
        // The stand-in for a blurred material: the window colour, nearly opaque.
        color: root.opaqueBackground ? root.palette.window : UsageFormat.withOpacity(root.palette.window, 0.96)
        // Nothing inside reaches into the rounded corners (the only child that
        // spans the full width is a divider well away from them), so a
        // rectangular clip keeps the content within the rounded shape.
        clip: true

        ColumnLayout {
            id: content
            width: 280
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 0

            PopoverHeaderView {
                objectName: "header"
                Layout.fillWidth: true
                isActive: root.usage.isActive
            }
            Divider {
                objectName: "topDivider"
                opacity: 0.25
            }
            UsageMetricsView {
                objectName: "metrics"
                // 280 − 2 × 14 whatever the texts: an absurd figure overflows
                // (and is clipped) rather than widening the bar.
                Layout.preferredWidth: 252
                Layout.maximumWidth: 252
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 13
                Layout.bottomMargin: 13
                usage: root.usage
            }
            Divider {
                objectName: "bottomDivider"
                opacity: 0.25
            }
            MenuActionsView {
                objectName: "actions"
                Layout.fillWidth: true
                quitShortcut: quitKey.sequence
                onQuitRequested: root.quitRequested()
            }
        }
    }

    // The popover's keys live here, and only here: Linux's own Ctrl+Q quits
    // (the Quit row shows it), Ctrl+, opens Settings.
    Shortcut {
        id: quitKey
        sequence: "Ctrl+Q"
        onActivated: root.quitRequested()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: root.settingsRequested()
    }

    Shortcut {
        sequence: "Ctrl+H"
        onActivated: root.historyRequested()
    }
}
