#pragma once

#include <chrono>
#include <memory>

#include "mount/MountedVolumeShareKeys.h"
#include "push/TVLPushNotificationCenter.h"
#include "sharing/TVLSharingManagerOSX.h"

namespace tolvarin::app {

class TVLLoginManager;

// Sharing in the running client: the push channel of the signed-in user and the sharing manager
// over the mounted volume's share keys, following the login manager (share keys load once the
// volume is mounted and are dropped when it is unmounted). Lives on the main thread; the login
// manager must outlive it.
class ClientSharing {
public:
    ClientSharing(TVLLoginManager& loginManager, std::chrono::milliseconds pollInterval);
    ClientSharing(const ClientSharing&) = delete;
    ClientSharing& operator=(const ClientSharing&) = delete;
    ~ClientSharing();

    core::TVLSharingManagerOSX& sharingManager() { return *sharingManager_; }

private:
    core::MountedVolumeShareKeys volumeKeys_;
    core::TVLPushNotificationCenter pushNotificationCenter_;
    std::unique_ptr<core::TVLSharingManagerOSX> sharingManager_;
};

}  // namespace tolvarin::app
