/*
 * Ties the shared sharing manager to the login state. While the network is reachable and the user
 * is logged in it polls the shares. On its own background queue it keeps the volume's loaded share
 * keys in step with the stored incoming shares, and clears them when the user logs out. A change
 * check compares the incoming shares sorted by server id, so a reload happens only when the ids or
 * key states differ. Fetched share requests become notifications; a click on their action button
 * approves the matching stored share.
 */
#include "sharing/TVLSharingManagerOSX.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/UserDefaults.h"
#include "logging/QtFormat.h"
#include "notify/TVLNotificationCenter.h"
#include "push/TVLNetworkReachability.h"
#include "signals/SignalCombining.h"
#include "signals/TVLSignalOperators.h"
#include "store/TVLUserStore.h"
#include "util/Blank.h"

namespace tolvarin::core {

namespace {

using OptionalShares = std::optional<TVLSharingManager::Shares>;

const QString kHowToShareKey = QStringLiteral("enableHowToShareHelpDialog");

// An unset incoming flag counts as not incoming. The stable sort keeps list order among equal ids,
// and the change check then compares the two results position by position.
TVLSharingManager::Shares incomingSortedById(const TVLSharingManager::Shares& shares) {
    TVLSharingManager::Shares incoming;
    std::copy_if(shares.begin(), shares.end(), std::back_inserter(incoming),
                 [](const TVLShare& share) { return share.incoming.value_or(false); });
    std::stable_sort(incoming.begin(), incoming.end(),
                     [](const TVLShare& a, const TVLShare& b) { return a.serverId < b.serverId; });
    return incoming;
}

}  // namespace

TVLSharingManagerOSX::TVLSharingManagerOSX(TVLUserStore& userStore, TVLServerClient& serverClient,
                                           VolumeShareKeys& volumeKeys,
                                           TVLNetworkReachability& networkMonitor,
                                           const ObservableProperty<bool>& loggedIn,
                                           const ObservableProperty<bool>& loginOnlineAuth,
                                           TVLNotificationCenter& notifications,
                                           std::chrono::milliseconds pollPeriod)
    : TVLSharingManager(userStore, serverClient, volumeKeys, networkMonitor),
      loggedIn_(loggedIn),
      notifications_(notifications) {
    // An invalid variant (the key was never written) counts as enabled, so the help is offered
    // until the user turns it off.
    const QVariant enabled = UserDefaults::standard().value(kHowToShareKey);
    showHowToShareHelpDialog_ = !enabled.isValid() || enabled.toBool();
    onlineAuthBinding_.reset(onlineAuth.bindTo(loginOnlineAuth.signal()));
    pollInterval = pollPeriod;

    // distinctUntilChanged drops repeated (reachable, loggedIn) pairs before the map. The switch
    // is true only for (true, true); for example (true, false) gives false and stops the polling.
    fetchSharesOnTimerSwitchedBy(
        combineLatest(networkMonitor.networkIsReachable.signal(), loggedInSignal())
            .distinctUntilChanged()
            .map([](const std::tuple<bool, bool>& state) {
                return std::get<0>(state) && std::get<1>(state);
            }));

    // While logged in the store's list, after logging out one absent list; on the key queue.
    TVLUserStore* store = &userStore;
    // switchToLatest drops the store's stream once login turns false, so store changes made while
    // logged out never reach the volume keys.
    Signal<OptionalShares> sharesWhileLoggedIn =
        switchToLatest(loggedInSignal().distinctUntilChanged().map([store](bool loggedIn) {
            if (!loggedIn) return Signal<OptionalShares>::just(std::nullopt);
            return store->sharesSignal().map(
                [](const Shares& shares) { return OptionalShares(shares); });
        }));
    // Shared with the subscription, which runs only on keyQueue_. It starts absent, so a first
    // logged-out value counts as unchanged and reloads nothing, while a first logged-in list
    // always reloads.
    auto previous = std::make_shared<OptionalShares>();
    keyUpdates_.reset(sharesWhileLoggedIn.deliverOn(keyQueue_.scheduler())
                          .named(QStringLiteral("updateSharesSig"))
                          .subscribe([this, previous](const OptionalShares& current) {
                              const bool changed = areIncomingSharesChanged(current, *previous);
                              *previous = current;
                              // A logout arrives as an absent list and becomes an empty one, so
                              // every loaded key is removed.
                              if (changed) replaceLoadedSharesWith(current.value_or(Shares()));
                          }));

    subscribeToActivatedUserNotifications();
}

TVLSharingManagerOSX::~TVLSharingManagerOSX() {
    // Ends the key subscription before any other member of this class is torn down.
    keyUpdates_.reset();
}

void TVLSharingManagerOSX::disableHowToShareHelpDialog(bool disable) {
    showHowToShareHelpDialog_ = !disable;
    // Written back so that the next run's constructor reads the same choice.
    UserDefaults::standard().setValue(kHowToShareKey, showHowToShareHelpDialog_);
}

Signal<bool> TVLSharingManagerOSX::loggedInSignal() const {
    return loggedIn_.signal();
}

bool TVLSharingManagerOSX::areIncomingSharesChanged(const OptionalShares& current,
                                                    const OptionalShares& previous) {
    if (!current && !previous) return false;
    // Exactly one side absent means a login or logout happened, and that always counts as a
    // change.
    if (!current || !previous) return true;
    Shares now = incomingSortedById(*current);
    Shares before = incomingSortedById(*previous);
    // For example, ids [3, 7] before and [3, 7, 9] now differ in size, so the keys reload.
    if (now.size() != before.size()) return true;
    for (std::size_t index = 0; index < now.size(); ++index) {
        if (now[index].serverId != before[index].serverId) return true;
        // Equal ids can still hide a changed key state, and that also forces a reload.
        if (!now[index].isKeyStateSameAsShare(before[index])) return true;
    }
    return false;
}

void TVLSharingManagerOSX::replaceLoadedSharesWith(const Shares& shares) {
    // Held across unlocking and replaceAll, so two reloads' key lists never interleave.
    std::lock_guard lock(reloadMutex_);
    std::vector<VolumeShareKeys::ShareKey> keys;
    // The user's own keys are unlocked once for the whole reload, not once per share.
    TVLUserStore::enableOptimizationKeys();
    for (TVLShare share : shares) {
        if (!share.incoming.value_or(false) || !share.loadable()) continue;
        std::optional<QString> key = userStore().unwrapShare(share);
        // Blank unwrapped keys are skipped; a share without a key id is stored under an empty id.
        if (isNotBlank(key)) keys.push_back({share.keyId.value_or(QString()), *key});
    }
    TVLUserStore::disableOptimizationKeys();
    // One replacement, so no open file ever sees a key missing between two loads.
    const int result = volumeKeys().replaceAll(keys);
    // A failure is only logged; the other keys stay loaded and nothing retries until the incoming
    // shares change again.
    if (result != 0) SPDLOG_INFO("Error code loading a share into driver: {}", result);
}

void TVLSharingManagerOSX::shareRequestFetched(const TVLShare& share) {
    // No notification is sent for such a request.
    if (!isNotBlank(share.localizedPath)) {
        SPDLOG_INFO("Share request from {} for a key that does not exist: {} [{}]",
                    share.email.value_or(QString()), share.folder.value_or(QString()),
                    share.keyId.value_or(QString()));
        return;
    }
    notifications_.sendNotificationWithType(
        QStringLiteral("shareRequest"), QStringLiteral("Access Request"), QString(),
        QStringLiteral("%1 requests access to %2")
            .arg(share.email.value_or(QString()), share.lastPathElement()),
        {{QStringLiteral("shareId"), share.serverId ? double(*share.serverId) : QJsonValue()}},
        QStringLiteral("Allow"), QStringLiteral("Ignore"));
}

void TVLSharingManagerOSX::subscribeToActivatedUserNotifications() {
    activations_.reset(
        notifications_.activationNotificationsWithType(QStringLiteral("shareRequest"))
            .subscribe([this](const QJsonObject& userInfo) {
                // Only activations flagged as action-button clicks approve anything; every other
                // activation is ignored.
                if (!userInfo.value(QLatin1String(TVLNotificationCenter::kActionButtonClickedKey))
                         .toBool())
                    return;
                // The number is turned back into decimal text; for example 42 becomes "42".
                const QString shareId =
                    QString::number(userInfo.value(QLatin1String("shareId")).toInteger());
                std::optional<TVLShare> share = userStore().returnShareWithShareId(shareId);
                // A share no longer in the store is ignored.
                if (!share) return;
                // Added as a child of approvals_, so a pending approval is disposed with the
                // manager, and finished ones are pruned on later adds.
                approvals_.get().add(subscribe(approveShare(*share)));
            }));
}

}  // namespace tolvarin::core
