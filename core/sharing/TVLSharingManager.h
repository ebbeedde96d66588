#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "share/TLShareRelationship.h"
#include "share/TVLShare.h"
#include "sharing/VolumeShareKeys.h"
#include "signals/Disposable.h"
#include "signals/ObservableProperty.h"
#include "signals/Signal.h"

namespace tolvarin::core {

class TVLNetworkReachability;
class TVLPushNotificationCenter;
class TVLServerClient;
class TVLUserStore;

// The domain of the manager's own errors (a share key that could not be wrapped).
inline constexpr const char* kSharingErrorDomain = "TVLSharingManagerErrorDomain";

// The signed-in user's shares: fetched on a timer, on push messages and on demand, kept in the
// user store (the one list; relationships and the unread count are derived from it), and
// created, approved, blocked and marked read on the service. Construct and subscribe on the
// main thread; the store, the service client, the volume's keys and any push centre set here
// must outlive the manager.
class TVLSharingManager {
public:
    using Shares = std::vector<TVLShare>;
    using Relationships = std::vector<std::shared_ptr<TLShareRelationship>>;

    TVLSharingManager(TVLUserStore& userStore, TVLServerClient& serverClient,
                      VolumeShareKeys& volumeKeys, TVLNetworkReachability& networkMonitor);
    virtual ~TVLSharingManager();
    TVLSharingManager(const TVLSharingManager&) = delete;
    TVLSharingManager& operator=(const TVLSharingManager&) = delete;

    TVLUserStore& userStore() const { return userStore_; }
    TVLServerClient& serverClient() const { return serverClient_; }
    TVLNetworkReachability& networkMonitor() const { return networkMonitor_; }
    VolumeShareKeys& volumeKeys() const { return volumeKeys_; }

    ObservableProperty<TVLPushNotificationCenter*> pushNotificationCenter{nullptr};
    // True while the login was authenticated by the service.
    ObservableProperty<bool> onlineAuth{false};
    ObservableProperty<Relationships> shareRelationships;
    ObservableProperty<unsigned> newShareRequestCount{0};
    // Time between polls, and how late a poll may come.
    std::chrono::milliseconds pollInterval{std::chrono::seconds(300)};
    std::chrono::milliseconds pollLeeway{std::chrono::seconds(150)};

    Shares shekShares() const;
    static Relationships sharesToShareRelationships(const Shares& shares);

    Signal<Shares> fetchSharesFromServer();
    // Replaces the store's list with the service's and writes the store.
    Signal<Shares> fetchShares();
    Signal<TVLShare> fetchShare(const QString& shareId);
    Signal<TVLShare> requestShare(const QString& keyId, const QString& userId, const QString& path);
    Signal<QString> serverPubkForUser(const QString& userId);
    // Two values: the stored answers of the change and of the fetch after it.
    Signal<TVLShare> updateShare(const QString& shareId, const QJsonObject& params);
    Signal<TVLShare> markShareRead(const TVLShare& share);
    Signal<TVLShare> blockShare(const TVLShare& share);
    Signal<TVLShare> approveShare(const TVLShare& share);

    static std::optional<TVLShare> shareFromJson(const QJsonValue& json);
    std::optional<TVLShare> storeShare(const std::optional<TVLShare>& share);
    std::optional<TVLShare> storeShareFromJson(const QJsonValue& json);

    // Puts the volume's own share key into the share; false when there is none.
    bool getShareInfoFor(TVLShare& share);

    // Polls while the latest switch value is true; a failed poll ends the polling.
    void fetchSharesOnTimerSwitchedBy(const Signal<bool>& switchSignal);

    // The shares fetched for "share_request" messages, each passed to shareRequestFetched.
    Signal<TVLShare> processShareRequestNotifications(const Signal<QJsonObject>& messages);

protected:
    // Called on the main thread for each share fetched for a share request.
    virtual void shareRequestFetched(const TVLShare& share) {}

private:
    void subscribeToPushNotifications();
    void subscribeToShareRequests(const Signal<QJsonObject>& messages);
    void subscribeToShareUpdates(const Signal<QJsonObject>& messages);
    Signal<TVLShare> storedAnswer(const Signal<QJsonValue>& request);

    TVLUserStore& userStore_;
    TVLServerClient& serverClient_;
    VolumeShareKeys& volumeKeys_;
    TVLNetworkReachability& networkMonitor_;
    ScopedDisposable relationshipsBinding_;
    ScopedDisposable requestCountBinding_;
    ScopedDisposable shareRequests_;
    ScopedDisposable resubscribe_;
    ScopedDisposable shareUpdates_;
    ScopedDisposable polling_;
};

}  // namespace tolvarin::core
