#include "ClosedViews.h"

#include <QtGui/private/qfont_p.h>

namespace ClosedViews {

void dropTextCaches()
{
    // The main thread's cache, where every view's text was drawn (the
    // software scene graph renders on the main thread). Engines still in use
    // elsewhere (a tooltip's font) keep living with their users.
    QFontCache::instance()->clear();
}

std::span<const std::string_view> libraries()
{
    static constexpr std::string_view parts[] = {
        "libQt6Quick", "libQt6Qml", "/qt6/qml/",                // the views' code and modules
        "libharfbuzz", "libfreetype", "libfontconfig", "/fonts/",  // their texts
    };
    return parts;
}

} // namespace ClosedViews
