#pragma once

#include <QList>
#include <QString>

#include <functional>

// One entry of the status icon's menu. The application keeps one list of
// them; every kind of status icon builds its menu from that list, so an entry
// is added in one place. An empty label is a separator.
struct TrayAction {
    QString label;
    std::function<void()> trigger;

    bool isSeparator() const { return label.isEmpty(); }
};
