#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tolvarin::core::testing {

// A real notification service for a test: a virtual X display, a D-Bus session bus of its own
// (or the one at busAddress, where programs under test already are) and dunst on it. dunst's
// context menu is answered by a script that picks the first "Allow". Everything it started
// stops when the object goes.
class NotificationServer {
public:
    explicit NotificationServer(const QString& busAddress = QString());
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;
    ~NotificationServer();

    // A connection of the test's own to the session bus.
    QDBusConnection bus() const { return QDBusConnection(QStringLiteral("notification-test")); }
    bool ready() const { return ready_; }

    // Chooses "Allow" from the context menu, as the user would.
    bool chooseAllow() const;
    // Clicks the notification itself (its default action).
    bool clickNotification() const;

private:
    bool call(const QString& method, const QVariantList& arguments = {}) const;

    QTemporaryDir folder_;
    QProcess display_;
    QProcess busDaemon_;
    QProcess dunst_;
    bool ready_ = false;
};

}  // namespace tolvarin::core::testing
