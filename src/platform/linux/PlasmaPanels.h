#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

// Where KDE Plasma's panels lie, asked of its shell (org.kde.plasmashell) with
// a fixed, read-only desktop script. Plasma's panels are no layer surfaces, so
// KWin lays other layer surfaces over them; only the shell can tell where
// they are. Main thread only.
namespace PlasmaPanels {

// Whether Plasma's shell is on the bus (a short blocking call).
bool available(const QDBusConnection &bus);

// Asks the shell for its panels' rectangles in global logical coordinates and
// calls done with them, on the main thread, once: an empty list when the shell
// is not there, refuses (scripting locked down) or does not answer within
// timeoutMs.
void request(const QDBusConnection &bus, int timeoutMs, std::function<void(QList<QRect>)> done);

// The panels in the script's output: a line "EDGE THICKNESS X Y WIDTH HEIGHT"
// per panel, the last four its screen's geometry. Lines that are not that
// (another shell's text) are skipped.
QList<QRect> parse(const QString &output);

} // namespace PlasmaPanels
