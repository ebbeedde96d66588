/*
 * Follows the Dropbox folder chosen by the enabled and folder signals on the watcher's own queue.
 * Each change restarts one event stream over that folder and the volume's root folder, then scans
 * both. Paths from stream events and from scans merge into one stream, are mapped from the mount
 * point to the root folder, and reach handleUrl one at a time. handleUrl may move a shared folder
 * into the root folder, and it encrypts, migrates or checks the share key of regular files under
 * the root. Anything changed within the latency is retried later. A vanished Dropbox folder clears
 * the stored path and locks on the main thread.
 */
#include "watch/TVLFileWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/ApplicationInfo.h"
#include "logging/QtFormat.h"
#include "mount/TVLFsServer.h"
#include "signals/SignalCombining.h"
#include "signals/TVLSignalOperators.h"
#include "store/TVLUserStore.h"
#include "tvlfs.h"
#include "watch/Exclusions.h"
#include "watch/FileSystemEventStream.h"
#include "watch/FileUrls.h"
#include "watch/TLFileInfo.h"

namespace tolvarin::core {

namespace {

// Encrypted files whose header reports another version are migrated when the user can decipher
// them.
constexpr unsigned kCurrentHeaderVersion = 20140128;
const QString kDropboxMarker = QStringLiteral(".dropbox");
const QString kTolvarinMarker = QStringLiteral(".tolvarin");

// Emits every path in order and then completes, all during the subscribe call.
Signal<QString> fromList(QStringList paths) {
    return Signal<QString>([paths = std::move(paths)](const Subscriber<QString>& subscriber) {
        for (const QString& path : paths)
            subscriber.sendNext(path);
        subscriber.sendCompleted();
    });
}

// What an event means for the pipeline: a removed ".tolvarin" its folder, another removal
// nothing, a folder its immediate entries, anything else itself.
Signal<QString> urlsForEvent(const FileSystemEvent& event) {
    // Example: removing /d/Share/.tolvarin yields /d/Share, so the folder is looked at again as a
    // possible share.
    if (event.kind == FileSystemEvent::Kind::Removed) {
        if (lastPathComponent(event.path) == kTolvarinMarker)
            return Signal<QString>::just(QFileInfo(event.path).path());
        return Signal<QString>::empty();
    }
    // Kinds other than Removed and Changed, RootChanged among them, give no paths.
    if (event.kind != FileSystemEvent::Kind::Changed) return Signal<QString>::empty();
    if (!isDir(event.path)) return Signal<QString>::just(event.path);
    QStringList entries;
    const QDir folder(event.path);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot))
        entries.push_back(entry.isSymLink() ? entry.canonicalFilePath() : entry.filePath());
    return fromList(entries);
}

std::optional<dev_t> deviceOf(const QString& path) {
    struct stat status {};
    // lstat, so a link reports its own device, not its target's.
    if (::lstat(path.toUtf8().constData(), &status) != 0) return std::nullopt;
    return status.st_dev;
}

bool isRegularFile(const QString& path) {
    struct stat status {};
    return ::lstat(path.toUtf8().constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Sets the modification date to now; errno on failure.
int touchNow(const QString& path) {
    // A null times argument sets both the access and the modification time to now; errno is read
    // at once, before any other call can change it.
    return ::utimensat(AT_FDCWD, path.toUtf8().constData(), nullptr, 0) == 0 ? 0 : errno;
}

}  // namespace

TVLFileWatcher::TVLFileWatcher(TVLUserStore& userStore, TVLFsServer& fsServer, Signal<bool> enabled,
                               Signal<QString> cloudFolderPath, Hooks hooks, Settings settings)
    : userStore_(userStore),
      fsServer_(fsServer),
      hooks_(std::move(hooks)),
      settings_(settings),
      queue_(QLatin1String(kApplicationIdentifier) + QStringLiteral(".filewatcher.queue")) {
    // The subscriptions start here, after every member, the queue included, has been built.
    wire(std::move(enabled), std::move(cloudFolderPath));
}

TVLFileWatcher::~TVLFileWatcher() {
    // Disposing first stops new values from reaching the stream while it is being torn down; the
    // blocking call waits until the queue's thread has destroyed it.
    subscriptions_.dispose();
    // The stream's notifier and timer belong to the queue's thread.
    QMetaObject::invokeMethod(
        backgroundScheduler().context(), [this] { eventStream_.reset(); },
        Qt::BlockingQueuedConnection);
}

Signal<bool> TVLFileWatcher::enabledWhileSignedInOnline(
    const ObservableProperty<bool>& loggedIn, const ObservableProperty<bool>& onlineAuth) {
    // Emits the AND of both flags, and only when that result changes.
    return combineLatest(loggedIn.signal(), onlineAuth.signal())
        .map([](const std::tuple<bool, bool>& state) {
            return std::get<0>(state) && std::get<1>(state);
        })
        .distinctUntilChanged();
}

void TVLFileWatcher::wire(Signal<bool> enabled, Signal<QString> cloudFolderPath) {
    const Scheduler queue = backgroundScheduler();
    // Turning off swaps the folder signal for one empty path, which followCloudFolder treats as a
    // stop; turning on follows every later folder change. Delivery on the queue keeps
    // followCloudFolder and the stream on one thread.
    const Signal<QString> folder =
        switchToLatest(enabled.distinctUntilChanged().map([cloudFolderPath](bool on) {
            return on ? cloudFolderPath : Signal<QString>::just(QString());
        })).deliverOn(queue);
    subscriptions_.add(folder.subscribe([this](const QString& path) { followCloudFolder(path); }));

    // The check for a vanished folder is tied to enabled, and its reaction runs on the main
    // thread, where the lock hook expects to be called.
    subscriptions_.add(
        ifThen(enabled, dropboxMoved())
            .deliverOn(mainThreadScheduler())
            .subscribe([this](const FileSystemEvent&) { clearCloudFolderAndLock(); }));

    const Signal<QString> fromEvents = fileWatcherEvents_.signal().flattenMap(&urlsForEvent);
    const Signal<QString> fromScans = fileScannerEvents_.signal();
    // The outer signal never completes; flattening it merges the event paths and the scan paths
    // into one stream, in arrival order.
    const Signal<Signal<QString>> sources([fromEvents, fromScans](const auto& subscriber) {
        subscriber.sendNext(fromEvents);
        subscriber.sendNext(fromScans);
    });
    // Mapping to the root path lets a file seen through the mount point be processed where it is
    // stored.
    subscriptions_.add(
        sources.flattenMap([](const Signal<QString>& source) { return source; })
            .map([this](const QString& url) { return convertMountPathToRootPath(url); })
            .subscribe([this](const QString& url) { handleUrl(url); }));
}

void TVLFileWatcher::followCloudFolder(const QString& folder) {
    // Kept for moveSharedFolderIn and dropboxMoved, which compare paths with it.
    cloudFolderPath_ = folder;
    // A stream of another folder, or of one that went away, gives way to a new one.
    if (folder.trimmed().isEmpty() || (eventStream_ && !eventStream_->isWatching(folder)))
        stopFileWatcher();
    if (folder.trimmed().isEmpty()) return;
    startFileWatcher(folder);
    // The watch only reports later changes, so a full scan picks up what was already there; the
    // root folder is then scanned as well.
    scanFolder(folder);
    scanTolvarin();
}

void TVLFileWatcher::startFileWatcher(const QString& path) {
    if (eventStream_) return;
    eventStream_ = std::make_unique<FileSystemEventStream>(
        settings_.latency,
        [this](const std::vector<FileSystemEvent>& events) { handleEvents(events); });
    if (!eventStream_->watch(path)) spdlog::info("Cannot watch {}", path);
    // The root folder goes into the same stream, so its events arrive through the same handler.
    watchRootFolder();
}

void TVLFileWatcher::stopFileWatcher() {
    eventStream_.reset();
}

// The root folder lies outside the Dropbox folder, and only the changes made through the volume
// show in the Dropbox folder's tree; it is watched as soon as a volume is mounted.
void TVLFileWatcher::watchRootFolder() {
    const QString root = fsServer_.rootPath();
    // The root folder is empty until a volume is mounted; since this runs on every batch and every
    // root scan, the root is added once it appears and only once.
    if (eventStream_ && !root.isEmpty() && !eventStream_->isWatching(root) &&
        !eventStream_->watch(root))
        spdlog::info("Cannot watch {}", root);
}

void TVLFileWatcher::handleEvents(const std::vector<FileSystemEvent>& events) {
    watchRootFolder();
    for (const FileSystemEvent& event : events) {
        // A request to rescan is turned into a scan, whose paths arrive through the scanner
        // subject instead of as an event.
        if (event.kind == FileSystemEvent::Kind::MustScanSubDirs)
            scanFolder(event.path);
        else
            fileWatcherEvents_.sendNext(event);
    }
}

void TVLFileWatcher::scanFolder(const QString& path) {
    // The start may be a symbolic link to the folder; the paths found keep it, so that they
    // compare with the Dropbox and root folders as the rest of the client names them.
    struct stat status {};
    // stat follows a link, so a start given as a link to a folder is accepted and its device is
    // the target's.
    if (::stat(path.toUtf8().constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        spdlog::info("Error traversing {}: {}", path, "no such folder");
        return;
    }
    const std::optional<dev_t> device = status.st_dev;
    // An explicit stack walks the tree depth first, without recursion.
    std::vector<QString> folders{path};
    while (!folders.empty()) {
        const QString folder = folders.back();
        folders.pop_back();
        const QDir directory(folder);
        if (!directory.isReadable()) {
            spdlog::info("Error traversing {}: {}", folder, "cannot read the folder");
            continue;
        }
        for (const QFileInfo& entry : directory.entryInfoList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString entryPath = entry.filePath();
            // Every entry is sent, folders included; linked folders are sent but never entered, so
            // the walk cannot loop through them.
            fileScannerEvents_.sendNext(entryPath);
            // Mounts inside the folder, the volume's among them, are not part of it.
            if (entry.isDir() && !entry.isSymLink() && deviceOf(entryPath) == device)
                folders.push_back(entryPath);
        }
    }
}

void TVLFileWatcher::scanTolvarin() {
    watchRootFolder();
    const QString root = fsServer_.rootPath();
    if (!root.isEmpty()) scanFolder(root);
}

void TVLFileWatcher::handleUrl(const QString& url) {
    // Moving shared folders in happens only in the "subfolder" mode; a file may still be processed
    // afterwards as well.
    if (userStore_.effectiveMountPoint() == QStringLiteral("subfolder")) moveSharedFolderIn(url);
    const QString root = fsServer_.rootPath();
    // lstat-based, so links and folders under the root are never processed as files.
    if (!root.isEmpty() && isChildOf(url, root) && isRegularFile(url)) processFile(url);
}

void TVLFileWatcher::moveSharedFolderIn(const QString& url) {
    const QString folder = asDir(url);
    // Only folders directly inside the Dropbox folder are taken in; with no Dropbox folder nothing
    // is.
    if (cloudFolderPath_.isEmpty() || !isImmediateChildOf(folder, cloudFolderPath_)) return;
    // The mount point is never a shared folder to take in, whatever lies in it.
    if (QDir::cleanPath(folder) == QDir::cleanPath(userStore_.mountPath().value_or(QString())))
        return;
    if (!isTolvarinShare(folder)) return;
    // Dropbox may still be placing the folder's files; moving it now would split it.
    if (const auto wait = timeToSettle(folder); wait > std::chrono::milliseconds::zero()) {
        // handleUrl runs again once the wait is over and repeats every check, so a folder that is
        // still changing is deferred again.
        handleLater(folder, wait);
        return;
    }
    // The result is not used; a failed move is logged inside.
    movePathToTolvarin(folder);
}

void TVLFileWatcher::processFile(const QString& path) {
    // A .dropbox marker ends processing here; zero-size and excluded files are left untouched.
    if (handleDotDropboxFile(path) || getFileSize(path) == 0 || isExcluded(path)) return;
    std::optional<TLFileInfo> info = TLFileInfo::fileInfo(path);
    if (!info) {
        spdlog::info("Failed to get file info for {}", path);
        return;
    }
    if (!info->isEncrypted) {
        processPlainTextFile(path);
        return;
    }
    // Example: a file with an older header that the user cannot decipher falls through to the
    // share key check below. Here a true result means success, unlike the zero-means-success
    // result of the file info call.
    if (info->version != kCurrentHeaderVersion && info->isDecipherableFile()) {
        if (tvlfs_migrate_file(path.toUtf8().constData()))
            touchFile(path);
        else
            spdlog::info("Failed to migrate {}", path);
        return;
    }
    // Files with no key id are left as they are.
    if (info->shekId) checkShareKey(*info->shekId, path);
}

void TVLFileWatcher::processPlainTextFile(const QString& path) {
    // A file changed within the latency may still be written to; encrypting it now would
    // leave the writer's later bytes in the replaced plain file.
    if (const auto wait = timeToSettle(path); wait > std::chrono::milliseconds::zero()) {
        handleLater(path, wait);
        return;
    }
    // As with migration, a true result means the fixup succeeded.
    if (tvlfs_do_plaintext_fixup(path.toUtf8().constData()))
        touchFile(path);
    else
        spdlog::info("Failed plaintext fixup of {}", path);
}

// Takes the newest status-change time of the path and, for a folder, of every entry below it, at
// any depth. The age is clamped to 0..latency and subtracted from the latency. With 3000 ms: a
// change 1200 ms ago gives 1800; one 5000 ms ago gives 0; a time in the future gives the full
// 3000.
std::chrono::milliseconds TVLFileWatcher::timeToSettle(const QString& path) const {
    QDateTime latest = QFileInfo(path).metadataChangeTime();
    if (isDir(path)) {
        QDirIterator entries(path,
                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext())
            latest = std::max(latest, entries.nextFileInfo().metadataChangeTime());
    }
    const qint64 age = latest.msecsTo(QDateTime::currentDateTime());
    return settings_.latency -
           std::chrono::milliseconds(std::clamp<qint64>(age, 0, settings_.latency.count()));
}

void TVLFileWatcher::handleLater(const QString& url, std::chrono::milliseconds delay) {
    // One pending timer per path: later calls within the wait are dropped, since the timer's run
    // rechecks the path anyway.
    if (deferredUrls_.contains(url)) return;
    deferredUrls_.insert(url);
    // Qt never calls the functor once its context object is destroyed, and it runs on the queue's
    // thread, like every other handler.
    QTimer::singleShot(delay, backgroundScheduler().context(), [this, url] {
        // Removed before handling, so a path that is still changing can be deferred again.
        deferredUrls_.remove(url);
        handleUrl(url);
    });
}

void TVLFileWatcher::checkShareKey(const QString& shekId, const QString& path) {
    // Skips the user's own key, keys of shares already held, and keys asked for during this run.
    if (shekId == userStore_.shekid() || userStore_.hasShareWithKeyId(shekId) ||
        requestedSheks_.contains(shekId))
        return;
    // Recorded before the hook check, so a key is asked for at most once even when no hook is set.
    requestedSheks_.insert(shekId);
    if (!hooks_.requestShare) return;
    const Signal<QJsonValue> request =
        hooks_.requestShare(shekId, userStore_.userid().value_or(QString()), path);
    // Replies are ignored and failures are only logged; the subscription lives as long as the
    // watcher.
    subscriptions_.add(request.subscribeOn(mainThreadScheduler())
                           .subscribe([](const QJsonValue&) {},
                                      [path](const Error& error) {
                                          spdlog::info("Failed share request for {}: {}", path,
                                                       error.description());
                                      }));
}

bool TVLFileWatcher::handleDotDropboxFile(const QString& path) {
    if (lastPathComponent(path) != kDropboxMarker) return false;
    // The .tolvarin marker is created next to the .dropbox one when it is missing.
    const QString marker = QFileInfo(path).path() + QLatin1Char('/') + kTolvarinMarker;
    if (!QFileInfo::exists(marker)) {
        QFile created(marker);
        if (created.open(QIODevice::WriteOnly)) touchFile(marker);
    }
    // The queue-side check saves a trip to the main thread once the window has been shown. The
    // main thread checks again, because several such tasks can be queued before the first one
    // runs. Copies of the hooks and of the flag are captured, so the task never uses the watcher
    // itself.
    if (!displayedShareHelpOnce_->load() && hooks_.showHowToShareHelpDialog &&
        hooks_.showHowToShareWindow) {
        mainThreadScheduler().schedule([hooks = hooks_, displayed = displayedShareHelpOnce_] {
            if (!displayed->load() && hooks.showHowToShareHelpDialog()) {
                displayed->store(true);
                hooks.showHowToShareWindow();
            }
        });
    }
    // True for every .dropbox file, whether or not the marker could be made, so processFile stops
    // here.
    return true;
}

// A share is a folder holding both markers; the path may be the folder itself or either marker
// inside it.
bool TVLFileWatcher::isTolvarinShare(const QString& path) const {
    QString folder;
    if (isDir(path)) {
        folder = path;
    } else {
        const QString name = lastPathComponent(path);
        if (name != kTolvarinMarker && name != kDropboxMarker) return false;
        folder = QFileInfo(path).path();
    }
    const QDir markers(folder);
    return markers.exists(kDropboxMarker) && markers.exists(kTolvarinMarker);
}

std::optional<QString> TVLFileWatcher::movePathToTolvarin(const QString& path) {
    if (!QFileInfo::exists(path)) {
        spdlog::info("path doesn't exist: {}", path);
        return std::nullopt;
    }
    const QString root = fsServer_.rootPath();
    if (root.trimmed().isEmpty()) {
        spdlog::info("rootPath is blank");
        return std::nullopt;
    }
    const QString folder = asDir(path);
    const QString name = lastPathComponent(folder);
    // Example: root /r and folder /d/Share give /r/Share.
    const QString destination = root + QLatin1Char('/') + name;
    // Never over a folder of the same name that the volume already holds.
    if (::renameat2(AT_FDCWD, folder.toUtf8().constData(), AT_FDCWD,
                    destination.toUtf8().constData(), RENAME_NOREPLACE) != 0) {
        spdlog::info("Error moving {}: {}", folder, std::strerror(errno));
        return std::nullopt;
    }
    // Touching the folder through the mount point makes the move show as a change made through the
    // volume.
    touchTolvarinSharedFolder(name);
    return destination;
}

void TVLFileWatcher::touchTolvarinSharedFolder(const QString& name) {
    const std::optional<QString> mountPoint = fsServer_.mountPoint();
    if (!mountPoint) return;
    const QString folder = *mountPoint + QLatin1Char('/') + name;
    if (const int error = touchNow(folder); error != 0)
        spdlog::info("Error touching {}: {}", folder, std::strerror(error));
}

void TVLFileWatcher::touchFile(const QString& path) {
    touchNow(convertRootPathToMountPath(path));
}

QString TVLFileWatcher::convertMountPathToRootPath(const QString& path) const {
    const QString root = fsServer_.rootPath();
    // An empty root path counts as having no root, so a path passes through unmapped when no
    // volume is mounted.
    return rebase(path, fsServer_.mountPoint(),
                  root.isEmpty() ? std::nullopt : std::optional<QString>(root));
}

QString TVLFileWatcher::convertRootPathToMountPath(const QString& path) const {
    const QString root = fsServer_.rootPath();
    return rebase(path, root.isEmpty() ? std::nullopt : std::optional<QString>(root),
                  fsServer_.mountPoint());
}

Signal<FileSystemEvent> TVLFileWatcher::dropboxMoved() const {
    // Runs where the events are sent, on the queue, which is the only place cloudFolderPath_ is
    // used. A RootChanged event for the stored folder counts only when the folder no longer
    // exists, so a change after which it is still there is ignored.
    return fileWatcherEvents_.signal().filter([this](const FileSystemEvent& event) {
        return event.kind == FileSystemEvent::Kind::RootChanged && event.path == cloudFolderPath_ &&
               !QFileInfo::exists(event.path);
    });
}

void TVLFileWatcher::clearCloudFolderAndLock() {
    spdlog::info("The Dropbox folder {} is gone; locking",
                 userStore_.cloudFolderPath().value_or(QString()));
    // The cleared path is written to the store before the lock hook runs.
    userStore_.setCloudFolderPath(QString());
    userStore_.writeStore();
    if (hooks_.lock) hooks_.lock();
}

}  // namespace tolvarin::core
