#pragma once

#include <mutex>
#include <optional>

#include "sharing/TVLSharingManager.h"
#include "signals/BackgroundSerialQueue.h"

namespace tolvarin::core {

class TVLNotificationCenter;

// The sharing manager of the running client: tied to the login, it polls the shares, keeps the
// volume's loaded share keys equal to the allowed incoming shares (none while logged out), and
// announces share requests as notifications whose "Allow" button approves them.
class TVLSharingManagerOSX : public TVLSharingManager {
public:
    // The login state is the one whose loggedIn turns true once the volume is mounted, so the
    // share keys load into a running volume; polling runs every pollPeriod while logged in.
    TVLSharingManagerOSX(TVLUserStore& userStore, TVLServerClient& serverClient,
                         VolumeShareKeys& volumeKeys, TVLNetworkReachability& networkMonitor,
                         const ObservableProperty<bool>& loggedIn,
                         const ObservableProperty<bool>& loginOnlineAuth,
                         TVLNotificationCenter& notifications,
                         std::chrono::milliseconds pollPeriod = std::chrono::seconds(300));
    ~TVLSharingManagerOSX() override;

    // Whether the how-to-share help may be offered; "enableHowToShareHelpDialog" in the user
    // defaults, read at construction.
    bool showHowToShareHelpDialog() const { return showHowToShareHelpDialog_; }
    // Called by the help window: true stops offering it, in this run and the next ones.
    void disableHowToShareHelpDialog(bool disable);

    // The login state, current value first.
    Signal<bool> loggedInSignal() const;

    static bool areIncomingSharesChanged(const std::optional<Shares>& current,
                                         const std::optional<Shares>& previous);
    // Leaves exactly the keys of the list's loadable incoming shares in the volume.
    void replaceLoadedSharesWith(const Shares& shares);

protected:
    void shareRequestFetched(const TVLShare& share) override;

private:
    void subscribeToActivatedUserNotifications();

    const ObservableProperty<bool>& loggedIn_;
    bool showHowToShareHelpDialog_ = true;
    TVLNotificationCenter& notifications_;
    // Guards a whole reload, so two never overlap.
    std::mutex reloadMutex_;
    BackgroundSerialQueue keyQueue_{QStringLiteral("share keys")};
    ScopedDisposable onlineAuthBinding_;
    ScopedDisposable keyUpdates_;
    ScopedDisposable activations_;
    ScopedDisposable approvals_;
};

}  // namespace tolvarin::core
