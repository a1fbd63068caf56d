#pragma once

#include <QString>

// One decided notification, ready to deliver. The texts are plain text: a
// deliverer that hands them to something which reads markup escapes them.
struct Notification {
    // "warning", "critical", "reach", "reset-<seconds>" or "spike-<seconds>". A new
    // notification with the identifier of one still shown replaces it.
    QString identifier;
    QString title;
    QString body;
    bool withSound = false;  // the desktop's default notification sound

    friend bool operator==(const Notification &, const Notification &) = default;
};

// Delivers decided notifications: fire and forget. post returns at once and
// never reports success or failure; a notification that cannot be delivered
// is dropped without retry. Called on the main thread.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void post(const Notification &notification) = 0;
};
