#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "signals/Signal.h"
#include "signals/Subject.h"

namespace tolvarin::core {

// The user's desktop notifications, through the freedesktop notification service on the
// session bus, and the user's answers to them as activation events. Without a session bus or
// a notification service the notifications go to the log and nothing fails. Lives on the main
// thread; sendNotificationWithTitleWrapper may be called from any thread.
class TVLNotificationCenter : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kTypeKey = "TVLNotificationCenter+type";
    static constexpr const char* kActionButtonClickedKey =
        "TVLNotificationCenter+actionButtonClicked";

    explicit TVLNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus());
    ~TVLNotificationCenter() override;

    static TVLNotificationCenter& sharedTVLNotificationCenter();

    // Options: "deliveryDate" (a QDateTime) delays the notification, "soundName" (a text)
    // names its sound; other names are ignored.
    void sendNotificationWithType(const QString& type, const QString& title,
                                  const QString& subtitle, const QString& text,
                                  const QJsonObject& userData, const QString& actionButtonLabel,
                                  const QString& dismissButtonLabel,
                                  const QVariantMap& options = {});
    // Shown once per title within ten seconds.
    void sendNotificationWithTitle(const QString& title, const QString& text);

    // The user info of each activated notification with kActionButtonClickedKey: true for the
    // action button, false for a click on the notification itself. Never ends.
    Signal<QJsonObject> activatedNotifications() const { return activations_.signal(); }
    Signal<QJsonObject> activationNotificationsWithType(const QString& type) const;

    // What an activation does besides its event, wired by the program: the page opened for a
    // notification that a file could not be decrypted, and the sign-in started when the user
    // is not logged in.
    QUrl decryptionHelpPage;
    std::function<bool()> isLoggedIn;
    std::function<void()> initiateInteractiveLogin;

    // Ids of the notifications the service shows now.
    std::size_t shownCount() const { return shown_.size(); }

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onClosed(uint id, uint reason);

private:
    void post(const QString& title, const QString& text, const QString& body,
              const QJsonObject& userInfo, const QString& actionButtonLabel,
              const QString& dismissButtonLabel, const QString& soundName);

    QDBusConnection bus_;
    bool serviceAvailable_ = false;
    struct Shown {
        QJsonObject userInfo;
        QString text;
    };
    std::map<uint, Shown> shown_;
    Subject<QJsonObject> activations_;
    std::mutex lastTitleMutex_;  // guards the last plain title and its time
    QString lastTitle_;
    QDateTime lastTitleTime_;
};

}  // namespace tolvarin::core

// The volume engine's notification callback: a plain notification, posted on the main thread.
extern "C" void sendNotificationWithTitleWrapper(const char* title, const char* text);
