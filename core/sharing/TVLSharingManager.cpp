/*
 * Keeps the user store's shares in step with the service and exposes them as relationships, one
 * per other user. Each single share received from the service, whether from a fetch, a request, an
 * update or a push message, goes through storedAnswer, which adds it to the store and writes the
 * store before passing it on. fetchShares instead replaces the whole stored list. The
 * constructor's bindings rebuild shareRelationships from the store's shares signal and
 * newShareRequestCount from those relationships. Polling starts only when
 * fetchSharesOnTimerSwitchedBy is called.
 */
#include "sharing/TVLSharingManager.h"

#include <spdlog/spdlog.h>

#include <QJsonArray>

#include "logging/QtFormat.h"
#include "net/TVLServerClient.h"
#include "push/TVLPushNotificationCenter.h"
#include "signals/Scheduler.h"
#include "signals/SignalCombining.h"
#include "signals/TVLSignalOperators.h"
#include "signals/Timer.h"
#include "store/TVLUserStore.h"
#include "util/Blank.h"

namespace tolvarin::core {

namespace {

// A message's share id as text: the service sends a number, other senders may send text.
QString shareIdOf(const QJsonObject& message) {
    const QJsonValue id = message.value(QLatin1String("share_id"));
    // A number such as 17 becomes "17", and a missing id gives empty text.
    if (id.isDouble()) return QString::number(id.toInteger());
    return id.toString();
}

QString messageTypeOf(const QJsonObject& message) {
    return message.value(QLatin1String("message_type")).toString();
}

QString serverIdText(const TVLShare& share) {
    return share.serverId ? QString::number(*share.serverId) : QString();
}

// Only the listed keys of the share's JSON form.
QJsonObject bodyOf(TVLShare& share, std::initializer_list<const char*> keys) {
    // toJson may wrap the key and so may throw ShareWrapError, which approveShare catches.
    const QJsonObject json = share.toJson();
    QJsonObject body;
    for (const char* key : keys)
        body.insert(QLatin1String(key), json.value(QLatin1String(key)));
    return body;
}

}  // namespace

TVLSharingManager::TVLSharingManager(TVLUserStore& userStore, TVLServerClient& serverClient,
                                     VolumeShareKeys& volumeKeys,
                                     TVLNetworkReachability& networkMonitor)
    : userStore_(userStore),
      serverClient_(serverClient),
      volumeKeys_(volumeKeys),
      networkMonitor_(networkMonitor) {
    subscribeToPushNotifications();
    requestCountBinding_.reset(
        newShareRequestCount.bindTo(shareRelationships.signal().map([](const Relationships& all) {
            // Counts relationships that are neither hidden nor read. Because read() is true
            // without an outgoing share, only unread outgoing shares count: one incoming-only
            // relationship plus two outgoing ones, read false and true, give 1.
            unsigned unread = 0;
            for (const auto& relationship : all)
                if (!relationship->hidden() && !relationship->read()) ++unread;
            return unread;
        })));
    relationshipsBinding_.reset(shareRelationships.bindTo(userStore_.sharesSignal().map(
        [](const Shares& shares) { return sharesToShareRelationships(shares); })));
}

TVLSharingManager::~TVLSharingManager() = default;

TVLSharingManager::Shares TVLSharingManager::shekShares() const {
    Shares kept;
    for (TVLShare& share : userStore_.shares())
        if (share.keyType == QLatin1String("shek")) kept.push_back(std::move(share));
    return kept;
}

TVLSharingManager::Relationships TVLSharingManager::sharesToShareRelationships(
    const Shares& shares) {
    Relationships all;
    for (const TVLShare& share : shares) {
        if (share.keyType != QLatin1String("shek")) continue;
        const bool outgoing = share.outgoing.value_or(false);
        // The other user is the sharee for an outgoing share and the sharer for an incoming one.
        const std::optional<QString> otherUser = outgoing ? share.email : share.sharer;
        std::shared_ptr<TLShareRelationship> relationship;
        if (otherUser) {
            for (const auto& candidate : all)
                if (candidate->email() == otherUser) {
                    relationship = candidate;
                    break;
                }
        }
        // A share with no other user always gets a relationship of its own.
        if (!relationship) {
            relationship = TLShareRelationship::create();
            all.push_back(relationship);
        }
        (outgoing ? relationship->outgoingShare : relationship->incomingShare).set(share);
    }
    // Hidden relationships are dropped only after grouping, so hidden() is judged with the
    // outgoing share first.
    std::erase_if(all, [](const auto& relationship) { return relationship->hidden(); });
    return all;
}

std::optional<TVLShare> TVLSharingManager::shareFromJson(const QJsonValue& json) {
    // An answer that is not an object, or that has a blank key_id, is not taken as a share.
    if (!json.isObject() || !isNotBlank(json[QLatin1String("key_id")])) return std::nullopt;
    return TVLShare::fromJson(json.toObject());
}

std::optional<TVLShare> TVLSharingManager::storeShare(const std::optional<TVLShare>& share) {
    if (!share) return std::nullopt;
    // The store is written after each single share is added.
    userStore_.addShare(share);
    userStore_.writeStore();
    return share;
}

std::optional<TVLShare> TVLSharingManager::storeShareFromJson(const QJsonValue& json) {
    return storeShare(shareFromJson(json));
}

Signal<TVLShare> TVLSharingManager::storedAnswer(const Signal<QJsonValue>& request) {
    // An answer without a key id is no share: nothing is stored and nothing passed on.
    return request.map([this](const QJsonValue& json) { return storeShareFromJson(json); })
        .filter([](const std::optional<TVLShare>& share) { return share.has_value(); })
        .map([](const std::optional<TVLShare>& share) { return *share; });
}

Signal<TVLSharingManager::Shares> TVLSharingManager::fetchSharesFromServer() {
    return serverClient_.shares().map([](const QJsonValue& answer) {
        Shares shares;
        // An answer that is not an array yields an empty list, and entries without a key id are
        // skipped.
        for (const QJsonValue& json : answer.toArray())
            if (std::optional<TVLShare> share = shareFromJson(json)) shares.push_back(*share);
        return shares;
    });
}

Signal<TVLSharingManager::Shares> TVLSharingManager::fetchShares() {
    return Signal<Shares>([this](const Subscriber<Shares>& subscriber) {
        // Checked on each subscription, not when the signal is built. When offline, it completes
        // with no value and sends no request.
        if (!onlineAuth.get()) return subscriber.sendCompleted();
        fetchSharesFromServer()
            .doNext([this](const Shares& shares) {
                // The server's list replaces the stored one as a whole before subscribers see it.
                userStore_.setSharesTo(shares);
                userStore_.writeStore();
            })
            .doError([](const Error&) { SPDLOG_INFO("Fetching shares from server failed"); })
            .forwardTo(subscriber,
                       [subscriber](const Shares& shares) { subscriber.sendNext(shares); });
    });
}

Signal<TVLShare> TVLSharingManager::fetchShare(const QString& shareId) {
    return storedAnswer(serverClient_.getShareWithId(shareId));
}

Signal<TVLShare> TVLSharingManager::requestShare(const QString& keyId, const QString& userId,
                                                 const QString& path) {
    return Signal<TVLShare>([this, keyId, userId, path](const Subscriber<TVLShare>& subscriber) {
        // When offline, the request is not sent and the signal completes empty.
        if (!onlineAuth.get()) return subscriber.sendCompleted();
        const QJsonObject body{{QStringLiteral("key_id"), keyId},
                               {QStringLiteral("sharer_id"), userId},
                               {QStringLiteral("path"), path},
                               {QStringLiteral("key_type"), QStringLiteral("shek")}};
        storedAnswer(serverClient_.createShareWithParams(body))
            .forwardTo(subscriber,
                       [subscriber](const TVLShare& share) { subscriber.sendNext(share); });
    });
}

Signal<QString> TVLSharingManager::serverPubkForUser(const QString& userId) {
    // A user without public_key gives empty text.
    return serverClient_.getUserWithId(userId).map(
        [](const QJsonValue& user) { return user[QLatin1String("public_key")].toString(); });
}

Signal<TVLShare> TVLSharingManager::updateShare(const QString& shareId, const QJsonObject& params) {
    Signal<TVLShare> change = storedAnswer(serverClient_.updateShareWithId(shareId, params));
    Signal<TVLShare> fetch = storedAnswer(serverClient_.getShareWithId(shareId));
    // Both answers are passed on; the fetch starts once the change is done.
    Signal<TVLShare> both([change, fetch](const Subscriber<TVLShare>& subscriber) {
        auto pass = [subscriber](const TVLShare& share) { subscriber.sendNext(share); };
        // The fetch is started from the change's completion handler, so its answer comes after the
        // change's.
        change.forwardTo(subscriber, pass, {},
                         [subscriber, fetch, pass] { fetch.forwardTo(subscriber, pass); });
    });
    return both.doError(
        [](const Error& error) { SPDLOG_INFO("Error updating share: {}", error.description()); });
}

Signal<TVLShare> TVLSharingManager::markShareRead(const TVLShare& share) {
    // Works on a copy, so the caller's share is unchanged, and the body carries only read and
    // path.
    TVLShare copy = share;
    copy.read = true;
    return updateShare(serverIdText(share), bodyOf(copy, {"read", "path"}));
}

Signal<TVLShare> TVLSharingManager::blockShare(const TVLShare& share) {
    TVLShare copy = share;
    copy.allowed = false;
    return updateShare(serverIdText(share), bodyOf(copy, {"path", "allowed"}));
}

Signal<TVLShare> TVLSharingManager::approveShare(const TVLShare& share) {
    const QString shareId = serverIdText(share);
    // The sharee's public key is looked up by the share's email. An absent email asks for the user
    // id given as empty text.
    return serverPubkForUser(share.email.value_or(QString()))
        .flattenMap([this, share, shareId](const QString& publicKey) {
            TVLShare copy = share;
            copy.allowed = true;
            copy.read = true;
            copy.pubk = publicKey;
            // Sets this user's own share key as the plain key. When none can be exported, shek
            // stays as copied.
            getShareInfoFor(copy);
            QJsonObject body;
            try {
                // Asking for "key" serializes through toJson, which wraps shek for pubk when no
                // wrapped key is stored yet.
                body = bodyOf(copy, {"key", "allowed"});
            } catch (const ShareWrapError& error) {
                SPDLOG_INFO("{}: {}", ShareWrapError::kName, error.what());
                // A wrap failure becomes an error in kSharingErrorDomain with code 1 and the
                // exception's text, and no update is sent.
                return Signal<TVLShare>::fail(
                    Error{kSharingErrorDomain, 1, QString::fromUtf8(error.what())});
            }
            return updateShare(shareId, body);
        });
}

bool TVLSharingManager::getShareInfoFor(TVLShare& share) {
    std::optional<VolumeShareKeys::ShareKey> own = volumeKeys_.exportOwnShareKey();
    // Returns false and leaves the share untouched when no own key can be exported.
    if (!own) return false;
    share.shek = own->transportText;
    return true;
}

void TVLSharingManager::fetchSharesOnTimerSwitchedBy(const Signal<bool>& switchSignal) {
    // Copies the settings, so later changes to pollInterval or pollLeeway do not affect this poll.
    const auto period = pollInterval;
    const auto leeway = pollLeeway;
    Signal<QDateTime> ticks =
        interval(period, leeway, mainThreadScheduler()).startWith(QDateTime::currentDateTime());
    Signal<Shares> polls =
        ifThen(switchSignal, ticks).flattenMap([this](const QDateTime&) { return fetchShares(); });
    // Resetting polling_ ends any poll set up by an earlier call.
    polling_.reset(subscribe(polls.named(QStringLiteral("fetchSharesSig"))));
}

void TVLSharingManager::subscribeToPushNotifications() {
    Signal<QJsonObject> messages =
        switchToLatest(pushNotificationCenter.signal().map([](TVLPushNotificationCenter* centre) {
            // switchToLatest follows only the current centre's messages. With no centre, messages
            // come from never(), which emits nothing.
            return centre ? centre->messageSignal() : Signal<QJsonObject>::never();
        }));
    // Both handlers read the same message stream, and each filters it by message_type.
    subscribeToShareRequests(messages);
    subscribeToShareUpdates(messages);
}

Signal<TVLShare> TVLSharingManager::processShareRequestNotifications(
    const Signal<QJsonObject>& messages) {
    // Each matching message fetches and stores its share, and then shareRequestFetched is called
    // with it.
    return messages
        .filter([](const QJsonObject& message) {
            // Requests with a blank share_id are ignored rather than fetched.
            return messageTypeOf(message) == QLatin1String("share_request") &&
                   isNotBlank(shareIdOf(message));
        })
        .flattenMap([this](const QJsonObject& message) { return fetchShare(shareIdOf(message)); })
        .doNext([this](const TVLShare& share) { shareRequestFetched(share); });
}

void TVLSharingManager::subscribeToShareRequests(const Signal<QJsonObject>& messages) {
    // The success handler does nothing because storing and the callback already happen inside the
    // signal.
    shareRequests_.reset(processShareRequestNotifications(messages).subscribe(
        [](const TVLShare&) {},
        [this, messages](const Error& error) {
            SPDLOG_INFO("Error handling share request notification: {}", error.description());
            // Set up again after this failed subscription has wound down.
            resubscribe_.reset(mainThreadScheduler().schedule(
                [this, messages] { subscribeToShareRequests(messages); }));
        }));
}

void TVLSharingManager::subscribeToShareUpdates(const Signal<QJsonObject>& messages) {
    // Each share_updated message fetches its share, which storedAnswer stores and writes; the
    // result itself is dropped.
    Signal<QJsonObject> updates = messages.filter([](const QJsonObject& message) {
        return messageTypeOf(message) == QLatin1String("share_updated");
    });
    shareUpdates_.reset(
        updates
            .flattenMap(
                [this](const QJsonObject& message) { return fetchShare(shareIdOf(message)); })
            .subscribe([](const TVLShare&) {},
                       [updates](const Error& error) {
                           // Logs with the filtered signal's name, and this handler does not
                           // subscribe again.
                           SPDLOG_INFO(
                               "Error fetching share in response to updated message: {}.  "
                               "Error: {}",
                               updates.name(), error.description());
                       }));
}

}  // namespace tolvarin::core
