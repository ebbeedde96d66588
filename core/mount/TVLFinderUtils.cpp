/*
 * Moves the user's folder out of the way so an encrypted volume can be mounted over it, and moves
 * it back afterwards. prepareMountPoint removes a symlink at the mount path, moves a non-empty
 * real folder there to the root path, and recreates an empty mount point. If any step fails, it
 * calls restoreMountPoint, which deletes the emptied mount point and renames the root back while
 * Dropbox is paused. For a local mount path the root sits under the library folder; otherwise it
 * sits in a hidden container beside the cloud folder, which inferRootPathFromMountPath later finds
 * by walking up. The shared instance caches the cloud folder list under its mutex.
 */
#include "mount/TVLFinderUtils.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include "app/ApplicationInfo.h"
#include "app/UserDefaults.h"
#include "logging/QtFormat.h"
#include "mount/DropboxFolders.h"
#include "mount/DropboxProcesses.h"
#include "mount/LoginItem.h"
#include "mount/MountTable.h"
#include "store/StoreLocations.h"

namespace tolvarin::core {

namespace {

constexpr const char* kRootFolderName = "Tolvarin Encrypted";
constexpr const char* kHiddenRootContainer = ".TolvarinRoot";

// Converts to the local 8-bit file name encoding that the POSIX calls in this file take.
QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

QString systemErrorText(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

// Logs the message and, for the caller, keeps it with the system's error number.
void fail(Error* error, int code, const QString& message) {
    spdlog::info("{}", message);
    // With a null pointer the message is only logged; the code arrives already captured by the
    // caller, so the logging call cannot change it.
    if (error) *error = Error{QLatin1String(kProductName), code, message};
}

// Lets Dropbox's own watchers and the file browser settle between moves.
void waitOneSecond() {
    QThread::sleep(1);
}

// Uses stat, so symlinks are followed; on failure it returns none and leaves errno for isPathLocal
// to read.
std::optional<dev_t> deviceOf(const QString& path) {
    struct stat status {};
    if (::stat(nativePath(path).constData(), &status) != 0) return std::nullopt;
    return status.st_dev;
}

// A folder holding only these names counts as empty for isEmptyDir, and removeEmptyMountPoint
// deletes them before rmdir.
bool isIgnorableEntry(const QString& name) {
    return name == QLatin1String(".DS_Store") || name == QLatin1String(".Trashes") ||
           name == QLatin1String(".fseventsd") || name == QLatin1String(".tvlfs.xml");
}

// Owner-only permissions; fails with errno EEXIST if anything already exists at the path.
bool makeDirectory(const QString& path) {
    return ::mkdir(nativePath(path).constData(), 0700) == 0;
}

// rename() works only within one file system, so a move across devices fails with EXDEV instead of
// copying.
bool movePath(const QString& from, const QString& to) {
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
}

// Removes a mount point that holds nothing but ignorable entries.
bool removeEmptyMountPoint(const QString& path) {
    QDir folder(path);
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Deletes every entry, not just the ignorable ones; restoreMountPoint checks isEmptyDir before
    // calling this.
    for (const QString& entry : entries) {
        QFileInfo info(folder.filePath(entry));
        // A symlinked folder is removed as a link rather than followed, so nothing outside the
        // mount point is deleted.
        if (info.isDir() && !info.isSymLink()) {
            QDir(info.filePath()).removeRecursively();
        } else {
            QFile::remove(info.filePath());
        }
    }
    // rmdir fails if any entry could not be removed, and the caller logs errno.
    return ::rmdir(nativePath(path).constData()) == 0;
}

}  // namespace

// When the mountpoint default is set, its parent directory becomes the only cloud folder, so
// DropboxFolders::find is never consulted; when it is blank the list stays unset and is found
// lazily.
TVLFinderUtils::TVLFinderUtils()
    : mountFolder_(StoreLocations::fromEnvironment().mountFolderName),
      mountPath_(UserDefaults::standard().string(QStringLiteral("mountpoint")).trimmed()) {
    if (!mountPath_.isEmpty())
        cloudFolderPaths_ = QStringList{QFileInfo(QDir::cleanPath(mountPath_)).path()};
}

// A function-local static, built on the first call and initialised once even when several threads
// call it first.
TVLFinderUtils& TVLFinderUtils::sharedTVLFinderUtils() {
    static TVLFinderUtils instance;
    return instance;
}

QStringList TVLFinderUtils::mounts() {
    return MountTable::tolvarinMountPoints();
}

// Each mount gets a normal unmount and, only if that fails, a forced one. The table is then read
// again, so the result reflects what is still mounted, not the unmount return values.
bool TVLFinderUtils::ensureUnmounted() {
    for (const QString& mountPoint : mounts()) {
        if (!MountTable::unmount(mountPoint, false)) MountTable::unmount(mountPoint, true);
    }
    const QStringList remaining = mounts();
    for (const QString& mountPoint : remaining)
        spdlog::info("Failed to force unmount {}.  Please contact customer support.", mountPoint);
    return remaining.isEmpty();
}

QString TVLFinderUtils::mountFolder() const {
    std::lock_guard lock(mutex_);
    return mountFolder_;
}

QString TVLFinderUtils::mountPath() const {
    std::lock_guard lock(mutex_);
    return mountPath_;
}

QStringList TVLFinderUtils::cloudFolderPaths() {
    std::lock_guard lock(mutex_);
    // Searched once and cached; an empty result is cached too, so later calls never search again.
    if (!cloudFolderPaths_) cloudFolderPaths_ = DropboxFolders::find();
    return *cloudFolderPaths_;
}

QString TVLFinderUtils::appSupportPath() const {
    return StoreLocations::dataHome();
}

QString TVLFinderUtils::libraryFolder() const {
    const QString folder =
        UserDefaults::standard().string(QStringLiteral("libraryfolder")).trimmed();
    // A blank or whitespace-only default falls back to the product name.
    return folder.isEmpty() ? QLatin1String(kProductName) : folder;
}

QString TVLFinderUtils::libraryPath() {
    const QString path = appSupportPath() + QLatin1Char('/') + libraryFolder();
    // Created whenever it is missing, not only on the first read: it may be removed while the
    // program runs, and the root folder and the user store need it.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        spdlog::info("Failed to create the directory for the user store: {}", path);
    // The path is returned even if creating it failed; only the log records that failure.
    return path;
}

// True only when a Dropbox install is found (the ~/.dropbox-dist folder or a dropbox executable on
// PATH) and the first cloud folder exists as a directory.
bool TVLFinderUtils::dropboxInstalled() {
    const bool daemonPresent =
        QFileInfo(QDir::homePath() + QStringLiteral("/.dropbox-dist")).isDir() ||
        !QStandardPaths::findExecutable(QStringLiteral("dropbox")).isEmpty();
    const QStringList folders = cloudFolderPaths();
    return daemonPresent && !folders.isEmpty() && QFileInfo(folders.first()).isDir();
}

QString TVLFinderUtils::defaultLocalRootPath() {
    return libraryPath() + QLatin1Char('/') + QLatin1String(kRootFolderName);
}

// Compares the device numbers of the path, or of its parent when the path does not exist yet, and
// of the library folder. A lookup failure returns true but fills error, so callers must check the
// error first, as both callers here do. For example, a not-yet-created /home/u/Dropbox/Enc is
// checked through /home/u/Dropbox.
bool TVLFinderUtils::isPathLocal(const QString& path, Error* error) {
    const QString existing = pathExists(path) ? path : QFileInfo(QDir::cleanPath(path)).path();
    const std::optional<dev_t> pathDevice = deviceOf(existing);
    if (!pathDevice) {
        fail(error, errno, QStringLiteral("Failed to get volume identifier for the mount path"));
        return true;
    }
    const std::optional<dev_t> libraryDevice = deviceOf(libraryPath());
    if (!libraryDevice) {
        fail(error, errno, QStringLiteral("Failed to get volume identifier for the library path"));
        return true;
    }
    return *pathDevice == *libraryDevice;
}

// For a local mount path the root is the default under the library folder. Otherwise the root goes
// into the hidden container in the cloud folder's parent: cloud path /home/u/Dropbox gives
// /home/u/<container>/<root folder>, outside the synced folder.
std::optional<QString> TVLFinderUtils::chooseRootPathForMountPath(const QString& mountPath,
                                                                  const QString& cloudPath,
                                                                  Error* error) {
    Error pathError;
    const bool local = isPathLocal(mountPath, &pathError);
    // The failure is recognised by a non-empty message, because isPathLocal still returns true
    // when it fails.
    if (!pathError.message.isEmpty()) {
        spdlog::info("Failed to determine path volume: {}", pathError.description());
        if (error) *error = pathError;
        return std::nullopt;
    }
    if (local) return defaultLocalRootPath();
    const QString cloudParent = QFileInfo(QDir::cleanPath(cloudPath)).path();
    return cloudParent + QLatin1Char('/') + QLatin1String(kHiddenRootContainer) + QLatin1Char('/') +
           QLatin1String(kRootFolderName);
}

// Walks up from the mount path to the first ancestor that holds the hidden container. For
// /home/u/Dropbox/Enc it checks /home/u/Dropbox, then /home/u, and so on. For an absolute path it
// stops after checking the root directory.
std::optional<QString> TVLFinderUtils::inferRootPathFromMountPath(const QString& mountPath) {
    Error pathError;
    const bool local = isPathLocal(mountPath, &pathError);
    if (!pathError.message.isEmpty()) {
        spdlog::info("Failed to determine path volume from mount path {}: {}", mountPath,
                     pathError.description());
        return std::nullopt;
    }
    if (local) return defaultLocalRootPath();
    QString folder = QDir::cleanPath(mountPath);
    while (!folder.isEmpty() && folder != QLatin1String("/")) {
        folder = QFileInfo(folder).path();
        const QString container = folder + QLatin1Char('/') + QLatin1String(kHiddenRootContainer);
        if (pathExists(container))
            return container + QLatin1Char('/') + QLatin1String(kRootFolderName);
    }
    return std::nullopt;
}

// Leaves an empty directory at mountPath and the user's files at rootPath. If a root already
// exists and the mount path holds a non-empty folder, the old root is renamed aside and the folder
// moves in. If a root exists and the folder is empty or missing, the root is kept. If there is no
// root but there is a folder, the folder becomes the root. If there is neither, an empty root is
// created.
bool TVLFinderUtils::prepareMountPoint(const QString& mountPath, const QString& rootPath,
                                       Error* error) {
    const QByteArray mountPathName = nativePath(mountPath);
    struct stat status {};
    bool realFolderAtMountPath = false;
    // lstat, so a symlink at the mount path is seen and removed as a link rather than followed.
    if (::lstat(mountPathName.constData(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            if (::unlink(mountPathName.constData()) != 0) {
                fail(error, errno,
                     QStringLiteral("Error removing symlink at %1: %2")
                         .arg(mountPath, systemErrorText(errno)));
                return false;
            }
        } else {
            // A regular file here leaves this false; creating the mount point then fails with
            // EEXIST and the steps are rolled back.
            realFolderAtMountPath = S_ISDIR(status.st_mode);
        }
    } else if (errno != ENOENT) {
        fail(error, errno,
             QStringLiteral("Error getting attributes for mount path %1: %2")
                 .arg(mountPath, systemErrorText(errno)));
        return false;
    }

    const QString rootParent = QFileInfo(QDir::cleanPath(rootPath)).path();
    // rename does not create parent directories, so the root's parent must exist before the move.
    if (!pathExists(rootParent) && !QDir().mkpath(rootParent)) {
        fail(error, ENOENT,
             QStringLiteral("Failed to create parent to root folder %1: %2")
                 .arg(rootPath, QStringLiteral("cannot create %1").arg(rootParent)));
        return false;
    }

    // Errors from the move and create steps are collected here rather than returned at once, so
    // all of them reach the single rollback below.
    Error stepError;
    const auto moveMountPathToRoot = [&] {
        if (!movePath(mountPath, rootPath))
            fail(&stepError, errno,
                 QStringLiteral("Error moving mount path %1 to root path %2: %3")
                     .arg(mountPath, rootPath, systemErrorText(errno)));
    };
    if (pathExists(rootPath)) {
        if (realFolderAtMountPath && !isEmptyDir(mountPath)) {
            // The result is not checked. If the old root is still in place and not empty, the move
            // below fails, because rename cannot replace a non-empty directory.
            renameToConflicted(rootPath);
            moveMountPathToRoot();
        }
    } else if (realFolderAtMountPath) {
        moveMountPathToRoot();
    } else if (!makeDirectory(rootPath)) {
        fail(&stepError, errno,
             QStringLiteral("Error creating root folder %1: %2")
                 .arg(rootPath, systemErrorText(errno)));
    }

    waitOneSecond();
    // Runs only when the earlier steps succeeded. It reuses a folder still at the mount path and
    // otherwise creates one, since a move took the old folder away.
    if (stepError.message.isEmpty() && !QFileInfo(mountPath).isDir() && !makeDirectory(mountPath)) {
        fail(&stepError, errno,
             QStringLiteral("Error creating mount point %1: %2")
                 .arg(mountPath, systemErrorText(errno)));
    }
    if (!stepError.message.isEmpty()) {
        spdlog::info("Error preparing mount point {} and root path {}: {}", mountPath, rootPath,
                     stepError.description());
        if (error) *error = stepError;
        // Rollback renames the root back only when the mount path exists and is empty, which
        // undoes a move whose follow-up step failed.
        restoreMountPoint(mountPath, rootPath);
        return false;
    }
    return true;
}

// Undoes prepareMountPoint. With the root known (given or inferred) and the mount path empty, it
// deletes the mount point and renames the root onto it. It returns true without moving anything
// when no root exists, and false when the mount path is missing or holds real files.
bool TVLFinderUtils::restoreMountPoint(const QString& mountPath, const QString& rootPath) {
    if (mountPath.trimmed().isEmpty()) {
        spdlog::error("Assert failed: mountPath cannot be blank");
        return false;
    }
    if (!pathExists(mountPath)) {
        spdlog::info("Unable to restore folder because mount point doesn't exist: {}", mountPath);
        return false;
    }
    QString root = rootPath;
    if (root.trimmed().isEmpty()) root = inferRootPathFromMountPath(mountPath).value_or(QString());
    if (root.trimmed().isEmpty() || !pathExists(root)) return true;
    if (!isEmptyDir(mountPath)) {
        spdlog::info("Can't restore {} to {} because destination (the mount path) is not empty.",
                     root, mountPath);
        return false;
    }

    // Pause and resume bracket both the removal and the move; resume runs on every path after the
    // pause.
    pauseDropbox();
    bool restored = removeEmptyMountPoint(mountPath);
    if (!restored)
        spdlog::info("error removing empty mount point {}: {}", mountPath, systemErrorText(errno));
    waitOneSecond();
    if (restored) {
        restored = movePath(root, mountPath);
        if (!restored) {
            spdlog::info("error moving root folder {} back to mount point {}: {}", root, mountPath,
                         systemErrorText(errno));
        } else {
            // The container is the root's parent. It is checked by name, so a root under the
            // library folder never has its parent removed.
            const QString container = QFileInfo(QDir::cleanPath(root)).path();
            // Only when empty: earlier roots moved aside as conflicts stay with it.
            if (QFileInfo(container).fileName() == QLatin1String(kHiddenRootContainer))
                ::rmdir(nativePath(container).constData());
        }
    }
    resumeDropbox();
    return restored;
}

// Uses lstat, so a dangling symlink still counts as existing.
bool TVLFinderUtils::pathExists(const QString& path) {
    struct stat status {};
    return ::lstat(nativePath(path).constData(), &status) == 0;
}

bool TVLFinderUtils::isEmptyDir(const QString& path) {
    QDir folder(path);
    // A missing or unreadable folder counts as not empty, so prepareMountPoint moves it and
    // restoreMountPoint refuses to overwrite it; a folder with no entries at all counts as empty.
    if (!folder.exists() || !folder.isReadable()) return false;
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::all_of(entries.begin(), entries.end(), isIgnorableEntry);
}

void TVLFinderUtils::renameToConflicted(const QString& path) {
    // Local time to the second, year first, so conflict names sort in time order; the move's
    // result is not reported.
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd.HH.mm.ss"));
    movePath(path, path + QStringLiteral(".conflict.") + stamp);
}

void TVLFinderUtils::pauseDropbox() {
    DropboxProcesses::pause();
}

void TVLFinderUtils::resumeDropbox() {
    DropboxProcesses::resume();
}

bool TVLFinderUtils::addAppAsLoginItem() {
    // Registers the path of the running executable.
    return LoginItem::add(QCoreApplication::applicationFilePath());
}

bool TVLFinderUtils::deleteAppFromLoginItem() {
    return LoginItem::remove();
}

bool TVLFinderUtils::isAppLoginItem() {
    return LoginItem::isAdded();
}

}  // namespace tolvarin::core
