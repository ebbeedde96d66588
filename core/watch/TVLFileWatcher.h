#pragma once

#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "signals/BackgroundSerialQueue.h"
#include "signals/Disposable.h"
#include "signals/ObservableProperty.h"
#include "signals/Signal.h"
#include "signals/Subject.h"
#include "watch/FileSystemEvent.h"

namespace tolvarin::core {

class FileSystemEventStream;
class TVLFsServer;
class TVLUserStore;

// Watches the Dropbox folder and the volume's root folder while the user is signed in: plain
// files that reach the root folder are encrypted in place, files with an older header are
// upgraded, files under a share key the user lacks lead to one share request each, and folders
// shared through Dropbox are marked and, when they arrive from another user, moved into the
// root folder. Everything but the reaction to a vanished Dropbox folder runs on the watcher's
// own serial queue, one file at a time.
class TVLFileWatcher {
public:
    // What the watcher hands to the sharing side and the login flow. Each may be left empty.
    struct Hooks {
        // Asks the service for the share whose key opens a file (key id, own user id, path);
        // called on the watcher's queue, the signal it gives is subscribed on the main thread.
        std::function<Signal<QJsonValue>(const QString& shekId, const QString& userId,
                                         const QString& path)>
            requestShare;
        // Asked on the main thread when a folder is shared through Dropbox; true shows the
        // how-to-share window once per run.
        std::function<bool()> showHowToShareHelpDialog;
        std::function<void()> showHowToShareWindow;
        // Locks the application after the Dropbox folder went away; runs on the main thread.
        std::function<void()> lock;
    };

    struct Settings {
        // How long events settle before they are handled, so files being written finish.
        std::chrono::milliseconds latency{3000};
    };

    // enabled: signed in with the service (see enabledWhileSignedInOnline); cloudFolderPath:
    // the user store's Dropbox folder and each change of it.
    TVLFileWatcher(TVLUserStore& userStore, TVLFsServer& fsServer, Signal<bool> enabled,
                   Signal<QString> cloudFolderPath, Hooks hooks, Settings settings);
    TVLFileWatcher(const TVLFileWatcher&) = delete;
    TVLFileWatcher& operator=(const TVLFileWatcher&) = delete;
    ~TVLFileWatcher();

    // True while the user is signed in and was authenticated by the service.
    static Signal<bool> enabledWhileSignedInOnline(const ObservableProperty<bool>& loggedIn,
                                                   const ObservableProperty<bool>& onlineAuth);

    // The watcher's serial queue; every member below runs there.
    Scheduler backgroundScheduler() const { return queue_.scheduler(); }

    void startFileWatcher(const QString& path);
    void stopFileWatcher();
    void scanFolder(const QString& path);
    void scanTolvarin();

    void processFile(const QString& path);
    bool handleDotDropboxFile(const QString& path);
    bool isTolvarinShare(const QString& path) const;
    std::optional<QString> movePathToTolvarin(const QString& path);
    void touchTolvarinSharedFolder(const QString& name);
    void touchFile(const QString& path);

    QString convertMountPathToRootPath(const QString& path) const;
    QString convertRootPathToMountPath(const QString& path) const;

    // Changes to the watched Dropbox folder itself after which it no longer exists.
    Signal<FileSystemEvent> dropboxMoved() const;

    QStringList requestedSheks() const { return requestedSheks_.values(); }

private:
    void wire(Signal<bool> enabled, Signal<QString> cloudFolderPath);
    void followCloudFolder(const QString& folder);
    void handleEvents(const std::vector<FileSystemEvent>& events);
    void watchRootFolder();
    void handleUrl(const QString& url);
    void moveSharedFolderIn(const QString& url);
    void processPlainTextFile(const QString& path);
    // How long until nothing in the file or folder has changed for the latency.
    std::chrono::milliseconds timeToSettle(const QString& path) const;
    void handleLater(const QString& url, std::chrono::milliseconds delay);
    void checkShareKey(const QString& shekId, const QString& path);
    void clearCloudFolderAndLock();

    TVLUserStore& userStore_;
    TVLFsServer& fsServer_;
    const Hooks hooks_;
    const Settings settings_;

    // Read on the main thread, where the how-to-share window is offered.
    const std::shared_ptr<std::atomic<bool>> displayedShareHelpOnce_ =
        std::make_shared<std::atomic<bool>>(false);
    Disposable subscriptions_;

    // Used on the queue only.
    QString cloudFolderPath_;
    std::unique_ptr<FileSystemEventStream> eventStream_;
    QSet<QString> requestedSheks_;
    QSet<QString> deferredUrls_;
    Subject<FileSystemEvent> fileWatcherEvents_;
    Subject<QString> fileScannerEvents_;

    // Last, so that it is gone, with the work it still held, before the members it uses.
    BackgroundSerialQueue queue_;
};

}  // namespace tolvarin::core
