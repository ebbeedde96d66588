/*
 * Shows desktop notifications through the freedesktop notification service on the session bus and
 * turns the user's clicks on them into activation events. sendNotificationWithType builds the user
 * info with the type key and posts at once or after a timer. post logs the notification, then
 * calls Notify asynchronously and, once the service answers with an id, remembers that
 * notification's user info and text in shown_. The service's ActionInvoked and NotificationClosed
 * signals are matched against shown_ by id, so notifications the centre did not post are ignored.
 * sendNotificationWithTitle drops a repeated title and posts after a short delay, and the C
 * wrapper queues it onto the main thread.
 */
#include "notify/TVLNotificationCenter.h"

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "logging/QtFormat.h"

namespace tolvarin::core {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The action keys: a click on the notification itself, and its two buttons.
const QString kDefaultAction = QStringLiteral("default");
const QString kActionButton = QStringLiteral("action");
const QString kDismissButton = QStringLiteral("dismiss");

// The window, in whole seconds, within which a repeated plain title is dropped.
constexpr qint64 kRepeatedTitleSeconds = 10;
// Plain notifications are delivered this many milliseconds after they are requested.
constexpr int kPlainNotificationDelayMs = 3000;
const QString kDefaultSound = QStringLiteral("message-new-instant");
// The volume's text for a file it cannot open.
constexpr const char* kUndecryptableText = "File could not be decrypted";

}  // namespace

TVLNotificationCenter::TVLNotificationCenter(QDBusConnection bus) : bus_(std::move(bus)) {
    // Without a bus connection post only logs, so every sender still works.
    serviceAvailable_ = bus_.isConnected();
    if (!serviceAvailable_) {
        SPDLOG_INFO("No session bus; notifications go to the log");
        return;
    }
    // These signals are emitted for every notification on the bus; the slots keep only ids found
    // in shown_.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onClosed(uint, uint)));
}

TVLNotificationCenter::~TVLNotificationCenter() = default;

TVLNotificationCenter& TVLNotificationCenter::sharedTVLNotificationCenter() {
    // Made on first use with the session bus and never destroyed, so the reference stays valid
    // until the process ends.
    static TVLNotificationCenter* centre = new TVLNotificationCenter();
    return *centre;
}

Signal<QJsonObject> TVLNotificationCenter::activationNotificationsWithType(
    const QString& type) const {
    // Matches the type key exactly; an event whose type is missing becomes an empty text and
    // matches only an empty type.
    return activatedNotifications().filter([type](const QJsonObject& userInfo) {
        return userInfo.value(QLatin1String(kTypeKey)).toString() == type;
    });
}

void TVLNotificationCenter::sendNotificationWithType(const QString& type, const QString& title,
                                                     const QString& subtitle, const QString& text,
                                                     const QJsonObject& userData,
                                                     const QString& actionButtonLabel,
                                                     const QString& dismissButtonLabel,
                                                     const QVariantMap& options) {
    QJsonObject userInfo = userData;
    // An empty type falls back to the title, so plain notifications can be selected by their
    // title.
    userInfo.insert(QLatin1String(kTypeKey), type.isEmpty() ? title : type);
    // The subtitle goes on its own line above the text; text is also kept apart so an activation
    // can recognise the undecryptable-file message.
    const QString body = subtitle.isEmpty() ? text : subtitle + u'\n' + text;
    const QString soundName = options.value(QStringLiteral("soundName")).toString();
    const QDateTime deliveryDate = options.value(QStringLiteral("deliveryDate")).toDateTime();
    // For example, a delivery date 3 s ahead gives a 3000 ms delay; a date in the past or a
    // missing one gives zero or less and posts at once.
    const qint64 delay =
        deliveryDate.isValid() ? QDateTime::currentDateTime().msecsTo(deliveryDate) : 0;
    if (delay <= 0)
        return post(title, text, body, userInfo, actionButtonLabel, dismissButtonLabel, soundName);
    // Everything is captured by value because the caller's strings may be gone when the timer
    // fires; with this as the context, the timer does not fire after the centre is destroyed.
    QTimer::singleShot(delay, this, [=, this] {
        post(title, text, body, userInfo, actionButtonLabel, dismissButtonLabel, soundName);
    });
}

void TVLNotificationCenter::sendNotificationWithTitle(const QString& title, const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    {
        std::lock_guard lock(lastTitleMutex_);
        // For example, the same title at 0 s and again at 9 s shows once; at 10 s it shows again,
        // and any other title in between replaces the remembered one.
        if (title == lastTitle_ && lastTitleTime_.secsTo(now) < kRepeatedTitleSeconds) return;
        lastTitle_ = title;
        lastTitleTime_ = now;
    }
    // No type and no buttons; the default sound and the fixed delay come in as options.
    sendNotificationWithType(
        QString(), title, QString(), text, {}, QString(), QString(),
        {{QStringLiteral("soundName"), kDefaultSound},
         {QStringLiteral("deliveryDate"), now.addMSecs(kPlainNotificationDelayMs)}});
}

void TVLNotificationCenter::post(const QString& title, const QString& text, const QString& body,
                                 const QJsonObject& userInfo, const QString& actionButtonLabel,
                                 const QString& dismissButtonLabel, const QString& soundName) {
    // Logged whatever happens to the bus call.
    SPDLOG_INFO("Notification: {}: {}", title, body);
    if (!serviceAvailable_) return;
    // Actions are key and label pairs; the default action with an empty label lets a click on the
    // notification itself come back as "default".
    QStringList actions{kDefaultAction, QString()};
    if (!actionButtonLabel.isEmpty()) actions << kActionButton << actionButtonLabel;
    if (!dismissButtonLabel.isEmpty()) actions << kDismissButton << dismissButtonLabel;
    QVariantMap hints;
    if (!soundName.isEmpty()) hints.insert(QStringLiteral("sound-name"), soundName);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The Notify arguments in order: application name, no notification to replace, no icon,
    // summary, body, actions, hints, and -1 for the service's own expiry.
    call << QCoreApplication::applicationName() << 0u << QString() << title << body << actions
         << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, userInfo, text](QDBusPendingCallWatcher* finished) {
                         // The reply carries the id the service assigned, and only that id can be
                         // matched by the later signals.
                         QDBusPendingReply<uint> reply = *finished;
                         // Deleted later, not at once, because the watcher is still emitting this
                         // signal.
                         finished->deleteLater();
                         if (reply.isError()) {
                             SPDLOG_INFO("The notification could not be shown: {}",
                                         reply.error().message());
                             return;
                         }
                         // Stored only after a successful answer, so a failed Notify leaves
                         // nothing to be activated.
                         shown_[reply.value()] = Shown{userInfo, text};
                     });
}

void TVLNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    auto found = shown_.find(id);
    // An id of another application's notification, or of one already closed, is ignored.
    if (found == shown_.end()) return;
    // Some services keep a notification that was acted upon; it has served its purpose.
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                  QStringLiteral("CloseNotification"))
                   << id);
    // The dismiss button only closes the notification and sends no event.
    if (actionKey == kDismissButton) return;
    // A copy, so the entry's data stays intact while subscribers run inside sendNext.
    const Shown shown = found->second;
    QJsonObject event = shown.userInfo;
    // True only for the action button; a click on the notification itself gives false.
    event.insert(QLatin1String(kActionButtonClickedKey), actionKey == kActionButton);
    activations_.sendNext(event);
    // Compares the text alone, not the body with its subtitle.
    if (shown.text == QLatin1String(kUndecryptableText)) {
        if (decryptionHelpPage.isValid())
            QProcess::startDetached(QStringLiteral("xdg-open"), {decryptionHelpPage.toString()});
    } else if (isLoggedIn && initiateInteractiveLogin && !isLoggedIn()) {
        initiateInteractiveLogin();
    }
}

void TVLNotificationCenter::onClosed(uint id, uint) {
    // Removed whatever the close reason, so any later action for that id is ignored.
    shown_.erase(id);
}

}  // namespace tolvarin::core

extern "C" void sendNotificationWithTitleWrapper(const char* title, const char* text) {
    // A null pointer becomes an empty text.
    const QString titleText = QString::fromUtf8(title ? title : "");
    const QString bodyText = QString::fromUtf8(text ? text : "");
    // With no application object there is no event loop to queue onto, so the message is only
    // logged.
    if (!QCoreApplication::instance()) {
        spdlog::info("{}: {}", titleText, bodyText);
        return;
    }
    // The centre is made, and used, on the main thread only.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [titleText, bodyText] {
            // Runs on the thread of the application object, where the centre is made and used.
            tolvarin::core::TVLNotificationCenter::sharedTVLNotificationCenter()
                .sendNotificationWithTitle(titleText, bodyText);
        },
        Qt::QueuedConnection);
}
