#pragma once

#include <QString>

#include <optional>

#include "app/ApplicationInfo.h"

namespace tolvarin::core {

// The last good user name and password, kept as one item of the Secret Service under the
// service name. Calls wait for the Secret Service on a local event loop, so they are made from
// a thread with a Qt event dispatcher (the main thread).
class TVLCachedCredentials {
public:
    // The service name is the application's "KeychainServiceName" unless a test gives another.
    explicit TVLCachedCredentials(QString serviceName = QLatin1String(kKeychainServiceName))
        : serviceName_(std::move(serviceName)) {}

    // Replaces the item, or adds it; refuses an empty user name.
    bool setCachedCredsUsername(const QString& username, const QString& password) const;
    bool getCachedCredsUsername(QString& username, QString& password) const;
    // True when an item was found and deleted.
    bool deleteKeychainPassword() const;
    // The user name of the item when there is one.
    std::optional<QString> keychainIsThere() const;

    const QString& serviceName() const { return serviceName_; }

private:
    const QString serviceName_;
};

}  // namespace tolvarin::core
