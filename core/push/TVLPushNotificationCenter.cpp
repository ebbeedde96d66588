/*
 * Turns login, user data and reachability into the life of one push client. followLogin watches
 * the login manager's loggedIn and onlineAuth flags and sets pusher to a new client on each switch
 * to online, or to null otherwise. The constructor's combination of pusher and networkIsReachable
 * then connects or disconnects whichever client is current. Events that client receives on the
 * user's channel are reshaped and sent on messageRelay.
 */
#include "push/TVLPushNotificationCenter.h"

#include <spdlog/spdlog.h>

#include <QUrl>

#include "auth/TLAuthMgr.h"
#include "logging/QtFormat.h"
#include "net/TVLServerClient.h"
#include "signals/SignalCombining.h"
#include "store/TVLUserStore.h"
#include "util/Blank.h"

namespace tolvarin::core {

namespace {

const QString kEventName = QStringLiteral("tolvarin");

}  // namespace

TVLPushNotificationCenter::TVLPushNotificationCenter(TVLNetworkReachability& networkMonitor,
                                                     PusherTiming timing)
    : networkMonitor_(networkMonitor), timing_(timing) {
    // Only the latest client is driven; one that is replaced or dropped is released, and
    // destroying it closes its connection.
    connectionControl_.reset(
        combineLatest(pusher.signal(), networkMonitor_.networkIsReachable.signal())
            .subscribe([this](const std::tuple<std::shared_ptr<PusherClient>, bool>& latest) {
                // Runs when either the client or reachability changes, so a new client connects at
                // once when the network is already up.
                applyReachability(std::get<0>(latest));
            }));
}

TVLPushNotificationCenter::~TVLPushNotificationCenter() {
    // Login watching stops first, so no late emission can set a new client during teardown.
    // Connection control goes next, before the client is released.
    loginWatch_.reset();
    connectionControl_.reset();
    pusher.set(nullptr);
}

void TVLPushNotificationCenter::setLoginManager(TLAuthMgr* loginManager) {
    loginManager_ = loginManager;
    followLogin();
}

void TVLPushNotificationCenter::setUserStore(TVLUserStore* userStore) {
    userStore_ = userStore;
    followLogin();
}

void TVLPushNotificationCenter::followLogin() {
    // Drops the watch on the previous manager or store first, so calling either setter again, in
    // any order, leaves only the current pair watched.
    loginWatch_.reset();
    if (!loginManager_ || !userStore_) {
        pusher.set(nullptr);
        return;
    }
    auto onlineLogin =
        combineLatest(loginManager_->loggedIn.signal(), loginManager_->onlineAuth.signal())
            .map([](const std::tuple<bool, bool>& flags) {
                // Online means both flags are true. distinctUntilChanged keeps a repeated true
                // from making a second client.
                return std::get<0>(flags) && std::get<1>(flags);
            })
            .distinctUntilChanged();
    // Every online login gets a client of its own, made from the key and user id of that login.
    loginWatch_.reset(onlineLogin.subscribe(
        [this](bool online) { pusher.set(online ? makeClient() : nullptr); }));
}

std::shared_ptr<PusherClient> TVLPushNotificationCenter::makeClient() const {
    const QJsonValue key = loginManager_->sessionInfo().value(QLatin1String("pusher_key"));
    const std::optional<QString> userId = userStore_->userid();
    // A missing, non-text or blank key, or a blank user id, gives no client, so nothing connects.
    if (!isNotBlank(key) || !key.isString() || !isNotBlank(userId)) return nullptr;

    const QUrl service(loginManager_->serverClient().baseUrl());
    auto client = std::make_shared<PusherClient>(key.toString(), service, timing_);
    // A user id of 42 gives the channel user-42.
    const QString channel = QStringLiteral("user-%1").arg(*userId);
    client->subscribe(channel);
    Subject<QJsonObject> relay = messageRelay;
    client->bind(channel, kEventName, [relay](const PusherEvent& event) {
        QJsonObject message = event.data;
        message.insert(QStringLiteral("TVLChannel"), event.channel);
        message.insert(QStringLiteral("TVLRecv"), event.receivedAt.toString(Qt::ISODateWithMs));
        relay.sendNext(message);
    });
    return client;
}

void TVLPushNotificationCenter::applyReachability(
    const std::shared_ptr<PusherClient>& client) const {
    // A null client, as while logged out or without a key, is skipped.
    if (!client) return;
    if (networkMonitor_.networkIsReachable.get())
        client->connect();
    else
        client->disconnect();
}

}  // namespace tolvarin::core
