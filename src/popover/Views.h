#pragma once

// How a program hosts the views of the static QML module "Meterlark.Views"
// (CMake target meterlark_popover).
//
// Linking: link meterlark_popover and, in exactly one source file of the
// program, at namespace scope:
//     #include <QtQml/qqmlextensionplugin.h>
//     Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)
//
// Loading: Qt 6.4 has no loadFromModule; load the files by URL, for example
//     QQuickView view;
//     view.setInitialProperties({{"engine", QVariant::fromValue(engine)}});
//     view.setSource(QUrl(Meterlark::Views::popoverUrl));
//
// Importing the module by name from the program's own QML ("import
// Meterlark.Views") needs engine.addImportPath("qrc:/qt/qml") on Qt 6.4.
//
// PopoverView.qml — the popover content.
//   required property QtObject engine: any QObject with
//     Q_PROPERTY(AppUsage usage READ usage NOTIFY usageChanged); the view
//     re-reads `usage` on every usageChanged and calls nothing on it.
//   property bool opaqueBackground (default false): false draws a panel with
//     12 px rounded corners for a translucent window (compositor present);
//     true fills the whole rectangle with the window colour, square corners,
//     for an opaque window (no compositor, where corners would be black).
//   Size: implicitWidth 280; implicitHeight follows the content (about 270 px
//     with a provider line; it grows when that line, the estimated line or
//     the pace line appears, or the guidance or the pace wraps). Best: size the window to 280 x
//     implicitHeight and follow implicitHeightChanged
//     (QQuickView::SizeViewToRootObject does this). A
//     window kept larger (say 280 x 340) works too: the panel fills the
//     item's whole area and the content sits at its top.
//   signal quitRequested(): the Quit row was clicked or Ctrl+Q pressed while
//     the popover window had focus; the app runs its orderly termination.
//   signal settingsRequested(): Ctrl+, was pressed while the popover window
//     had focus; the app opens the Settings window. Both keys are the view's
//     own: the window adds no shortcut of its own.
//   Keyboard and screen readers: the view takes the focus when its window is
//     active (no row focused, so a stray Return does nothing); Tab and
//     Shift+Tab reach the rows (a ring marks the focused one), Return, Enter
//     and Space run them. Every piece is an accessible object named in words
//     ("42% of the daily budget used"); symbols and dots are left out.
//
// SettingsView.qml — the Settings window content, 420 x 480 (implicit size;
//   the app sets the window title "Meterlark Settings" and fixes the size).
//   required property QtObject settings: any QObject with READ/WRITE/NOTIFY
//     properties launchAtLogin, notificationsEnabled (bool), dailyBudgetUSD,
//     warningThreshold, criticalThreshold (double). Each control writes its
//     property the moment the user changes it; merely showing the view
//     writes nothing, even when a stored value lies outside a slider's range.
//   property QtObject priceFile (optional): any QObject with the texts path
//     and state (NOTIFY for state) of the user's price file, shown in the
//     Data Source section; null (default) leaves those rows out.
//   The controls are the Fusion style, imported by the file itself; the
//   program need not set a style. The form fits 420 x 480 at the desktop's
//   usual font size and scrolls with larger fonts (the control that takes
//   the keyboard scrolls into view). The sliders carry their labels as
//   accessible names, their range and value in the units shown (thresholds
//   in whole percent) and the shown value as description; Home, End, PageUp
//   and PageDown move them.
//
// HistoryView.qml — the History window content, 760 x 600 (implicit size;
//   resizable). required property QtObject history: a HistoryModel (made by
//   the program with its record sources). The chart follows `rows`, the
//   day table `table` (changed in place on each refresh); the period buttons
//   write `days`. Tab reaches the buttons, the chart (arrows, Home and End
//   step through the days, each showing its tooltip) and the table (arrows
//   walk the rows); bars and rows read as one sentence each. Fusion style,
//   imported by the file itself.
//
// Colours: the views take their label and background colours from the
// palette their window inherits: QGuiApplication::palette(), which follows
// the desktop theme where Qt's platform theme does. The app passes nothing;
// to force a palette (a dark theme Qt does not see), set it on the
// application or on the window's contentItem before showing. Labels use
// windowText (primary), windowText at 60 % alpha (secondary) and at 40 %
// (tertiary); the panel uses window. The state colours are fixed sRGB, with
// Qt::gray for idle and Qt::blue for resetting.
namespace Meterlark::Views {
inline constexpr char popoverUrl[] = "qrc:/qt/qml/Meterlark/Views/PopoverView.qml";
inline constexpr char settingsUrl[] = "qrc:/qt/qml/Meterlark/Views/SettingsView.qml";
inline constexpr char historyUrl[] = "qrc:/qt/qml/Meterlark/Views/HistoryView.qml";
inline constexpr int popoverWidth = 280;
inline constexpr int settingsWidth = 420;
inline constexpr int settingsHeight = 480;
} // namespace Meterlark::Views
