/*
 * Builds the client's cloud-folder watcher from the login manager, the volume server and the
 * sharing manager, and stops it on logout. The constructor derives a cloud-folder path signal from
 * the login state and gives the watcher an enabled condition built from login and online
 * authentication. It also gives it hooks that turn watcher events into share requests, log
 * messages and a lock. A subscription on the login state calls stopAndWait once it turns false.
 * pathInVolume strips the volume root from stored paths before they reach a share request.
 */
#include "ClientFileWatcher.h"

#include <spdlog/spdlog.h>

#include <QDir>
#include <QMetaObject>

#include "TVLLoginManager.h"
#include "auth/TLAuthMgr.h"
#include "mount/TVLFsServer.h"
#include "sharing/TVLSharingManagerOSX.h"
#include "store/TVLUserStore.h"

namespace tolvarin::app {

namespace {

// What the how-to-share window explains, for a user without a desktop.
constexpr const char* kHowToShare =
    "A folder of your encrypted folder is shared through Dropbox. The people you share it with "
    "see its files encrypted until you allow their requests for your key: \"tolvarinctl "
    "shares\" lists the requests, \"tolvarinctl shares allow ID\" allows one (or use the "
    "desktop notification's \"Allow\"). Start tolvarin with -enableHowToShareHelpDialog 0 to "
    "stop this message.";

// Each hook captures the managers by reference, so they must outlive the watcher that calls them.
core::TVLFileWatcher::Hooks hooksFor(TVLLoginManager& loginManager, core::TVLFsServer& fsServer,
                                     core::TVLSharingManagerOSX& sharingManager) {
    core::TVLFileWatcher::Hooks hooks;
    hooks.requestShare = [&sharingManager, &fsServer](const QString& shekId, const QString& userId,
                                                      const QString& path) {
        // The path is made relative to the volume root first. The resulting share is mapped to its
        // server id as a JSON number, or to a null JSON value when it has none; server id 42
        // becomes 42.0.
        return sharingManager.requestShare(shekId, userId, pathInVolume(path, fsServer.rootPath()))
            .map([](const core::TVLShare& share) {
                return share.serverId ? QJsonValue(double(*share.serverId)) : QJsonValue();
            });
    };
    hooks.showHowToShareHelpDialog = [&sharingManager] {
        return sharingManager.showHowToShareHelpDialog();
    };
    // Logged at info level only.
    hooks.showHowToShareWindow = [] { spdlog::info(kHowToShare); };
    hooks.lock = [&loginManager] { loginManager.lock(); };
    return hooks;
}

}  // namespace

ClientFileWatcher::ClientFileWatcher(TVLLoginManager& loginManager, core::TVLFsServer& fsServer,
                                     core::TVLSharingManagerOSX& sharingManager) {
    // The path mapping below captures this store by reference and re-reads the folder on each
    // login change; an unknown folder becomes an empty string.
    core::TVLUserStore& userStore = core::TLAuthMgr::sharedMgr().userStore();
    // The login manager signs in only once the volume is mounted, and signs out before it
    // unmounts; the Dropbox folder is known by then.
    const core::Signal<QString> cloudFolderPath = loginManager.loggedIn.signal().map(
        [&userStore](bool) { return userStore.cloudFolderPath().value_or(QString()); });
    // The watcher gets default settings; its enabled condition combines the login state with the
    // online authentication property.
    fileWatcher_ = std::make_unique<core::TVLFileWatcher>(
        userStore, fsServer,
        core::TVLFileWatcher::enabledWhileSignedInOnline(loginManager.loggedIn,
                                                         loginManager.onlineAuth),
        cloudFolderPath, hooksFor(loginManager, fsServer, sharingManager),
        core::TVLFileWatcher::Settings{});
    // Observers run as the property is set, so this returns before the logout unmounts.
    stopOnLogout_.reset(
        loginManager.loggedIn.signal().distinctUntilChanged().subscribe([this](bool loggedIn) {
            // Because of distinctUntilChanged, only a change to false stops the watcher, not a
            // repeated false.
            if (!loggedIn) stopAndWait();
        }));
}

// Runs stopFileWatcher in the watcher's background scheduler context and blocks until it returns.
// It must be called from another thread, since a blocking queued call into one's own thread never
// returns.
void ClientFileWatcher::stopAndWait() {
    core::TVLFileWatcher* watcher = fileWatcher_.get();
    QMetaObject::invokeMethod(
        watcher->backgroundScheduler().context(), [watcher] { watcher->stopFileWatcher(); },
        Qt::BlockingQueuedConnection);
}

// Both paths are cleaned first. For root "/home/u/Tolvarin", the stored path
// "/home/u/Tolvarin/docs/../a.txt" gives "a.txt". A path outside the root, or an empty root, gives
// back the whole cleaned path.
QString pathInVolume(const QString& storedPath, const QString& rootPath) {
    const QString root = QDir::cleanPath(rootPath);
    const QString path = QDir::cleanPath(storedPath);
    // Matching root plus a slash keeps "/home/u/Tolvarin2/x" from counting as inside
    // "/home/u/Tolvarin".
    if (root.isEmpty() || !path.startsWith(root + u'/')) return path;
    // Skips the root and its separator.
    return path.mid(root.size() + 1);
}

}  // namespace tolvarin::app
