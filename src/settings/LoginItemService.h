#pragma once

#include <QString>

#include <optional>

// The platform's way of starting this application when the user logs in.
// Used on the main thread only.
class LoginItemService {
public:
    enum class Status {
        notRegistered,
        enabled,
        requiresApproval,  // registered, but waiting for the user's consent
        notFound,          // the platform cannot find the application
    };

    virtual ~LoginItemService() = default;

    virtual Status status() const = 0;
    // Each returns nothing on success, or a one-line description of the failure.
    virtual std::optional<QString> registerApp() = 0;
    virtual std::optional<QString> unregisterApp() = 0;  // an absent registration is success
};
