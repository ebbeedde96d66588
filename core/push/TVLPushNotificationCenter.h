#pragma once

#include <QJsonObject>

#include <memory>

#include "push/PusherClient.h"
#include "push/TVLNetworkReachability.h"
#include "signals/Disposable.h"
#include "signals/ObservableProperty.h"
#include "signals/Signal.h"
#include "signals/Subject.h"

namespace tolvarin::core {

class TLAuthMgr;
class TVLUserStore;

// Keeps one push client for the signed-in user while the login is online, subscribed to the
// user's own channel and connected while the network is reachable, and relays every "tolvarin"
// event on messageSignal. Lives on the main thread; the login manager and the user store must
// outlive it.
class TVLPushNotificationCenter {
public:
    explicit TVLPushNotificationCenter(
        TVLNetworkReachability& networkMonitor = TVLNetworkReachability::networkMonitor(),
        PusherTiming timing = {});
    ~TVLPushNotificationCenter();
    TVLPushNotificationCenter(const TVLPushNotificationCenter&) = delete;
    TVLPushNotificationCenter& operator=(const TVLPushNotificationCenter&) = delete;

    // Nothing connects until both are set.
    void setLoginManager(TLAuthMgr* loginManager);
    void setUserStore(TVLUserStore* userStore);

    TVLNetworkReachability& networkMonitor() const { return networkMonitor_; }

    // The event's data plus "TVLChannel" (the channel) and "TVLRecv" (the time of receipt).
    Subject<QJsonObject> messageRelay;
    Signal<QJsonObject> messageSignal() const { return messageRelay.signal(); }

    // The current client; absent while logged out or offline.
    ObservableProperty<std::shared_ptr<PusherClient>> pusher;

private:
    void followLogin();
    std::shared_ptr<PusherClient> makeClient() const;
    void applyReachability(const std::shared_ptr<PusherClient>& client) const;

    TVLNetworkReachability& networkMonitor_;
    const PusherTiming timing_;
    TLAuthMgr* loginManager_ = nullptr;
    TVLUserStore* userStore_ = nullptr;
    ScopedDisposable loginWatch_;
    ScopedDisposable connectionControl_;
};

}  // namespace tolvarin::core
