#pragma once

#include <memory>

#include "signals/Disposable.h"
#include "watch/TVLFileWatcher.h"

namespace tolvarin::core {
class TVLFsServer;
class TVLSharingManagerOSX;
}  // namespace tolvarin::core

namespace tolvarin::app {

class TVLLoginManager;

// The cloud-folder watcher of the running client: it watches while the volume is mounted and
// the service authenticated the user, asks the sharing manager for the keys of files it cannot
// open, locks through the login manager when the Dropbox folder goes away, and tells a user
// without a desktop in the log how sharing works. It has stopped before the volume is
// unmounted. Lives on the main thread; the login manager, the volume server and the sharing
// manager must outlive it.
class ClientFileWatcher {
public:
    ClientFileWatcher(TVLLoginManager& loginManager, core::TVLFsServer& fsServer,
                      core::TVLSharingManagerOSX& sharingManager);
    ClientFileWatcher(const ClientFileWatcher&) = delete;
    ClientFileWatcher& operator=(const ClientFileWatcher&) = delete;

    core::TVLFileWatcher& fileWatcher() { return *fileWatcher_; }

private:
    // Waits until the watcher's queue has let go of the event stream.
    void stopAndWait();

    std::unique_ptr<core::TVLFileWatcher> fileWatcher_;
    // Declared last, so it goes before the watcher it stops.
    core::ScopedDisposable stopOnLogout_;
};

// The path of a stored file as the volume shows it, relative to the root folder, so that a
// share request never tells the service or the other user where this user's files lie.
QString pathInVolume(const QString& storedPath, const QString& rootPath);

}  // namespace tolvarin::app
