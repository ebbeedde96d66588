/*
 * Builds the client's sharing manager over the shared auth manager's user store, the shared server
 * client, the mounted volume's keys, the push channel's network monitor and the login state. It
 * also points the shared notification centre's login callbacks at the login manager. The
 * destructor undoes this: the manager goes first, then the callbacks are cleared.
 */
#include "ClientSharing.h"

#include "TVLLoginManager.h"
#include "auth/TLAuthMgr.h"
#include "net/TVLServerClient.h"
#include "notify/TVLNotificationCenter.h"
#include "store/TVLUserStore.h"

namespace tolvarin::app {

ClientSharing::ClientSharing(TVLLoginManager& loginManager,
                             std::chrono::milliseconds pollInterval) {
    core::TLAuthMgr& authMgr = core::TLAuthMgr::sharedMgr();
    core::TVLUserStore& userStore = authMgr.userStore();
    core::TVLNotificationCenter& notifications =
        core::TVLNotificationCenter::sharedTVLNotificationCenter();
    notifications.isLoggedIn = [&loginManager] { return loginManager.loggedIn.get(); };
    notifications.initiateInteractiveLogin = [&loginManager] {
        loginManager.initiateInteractiveLogin();
    };

    sharingManager_ = std::make_unique<core::TVLSharingManagerOSX>(
        userStore, core::TVLServerClient::sharedTVLServerClient(), volumeKeys_,
        pushNotificationCenter_.networkMonitor(), loginManager.loggedIn, loginManager.onlineAuth,
        notifications, pollInterval);
    // The push centre gets the store and the auth manager only after the sharing manager exists,
    // and is then handed to it through its pushNotificationCenter property.
    pushNotificationCenter_.setUserStore(&userStore);
    pushNotificationCenter_.setLoginManager(&authMgr);
    sharingManager_->pushNotificationCenter.set(&pushNotificationCenter_);
}

ClientSharing::~ClientSharing() {
    // The manager stops hearing the push channel before the channel goes.
    sharingManager_.reset();
    core::TVLNotificationCenter& notifications =
        core::TVLNotificationCenter::sharedTVLNotificationCenter();
    // Cleared so that the shared notification centre no longer calls into a login manager it
    // captured by reference.
    notifications.isLoggedIn = nullptr;
    notifications.initiateInteractiveLogin = nullptr;
}

}  // namespace tolvarin::app
