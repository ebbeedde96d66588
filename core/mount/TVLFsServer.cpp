/*
 * Mounts the encrypted volume through the tvlfs engine and takes it off again, using the finder
 * utilities to move the user's folder aside first and back afterwards. setupFilesystem unmounts
 * any earlier volume, picks the root and pauses Dropbox for the rest of the call. It then prepares
 * the mount point and calls mountAt with the store's unwrapped keys. mountAt keeps an O_PATH
 * descriptor to the mount directory so mountPoint can report where that directory is now; the
 * descriptor and the root path are cleared together by forgetMountPoint. unmount forces every
 * volume off, cleans up the engine and restores the folder.
 */
#include "mount/TVLFsServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "app/ApplicationInfo.h"
#include "app/UserDefaults.h"
#include "logging/QtFormat.h"
#include "mount/TVLFinderUtils.h"
#include "notify/TVLNotificationCenter.h"
#include "store/KeyLibraryText.h"
#include "store/TVLUserStore.h"
#include "tvlfs.h"

namespace tolvarin::core {

namespace {

// The volume's user-visible events become desktop notifications (log lines without a desktop).
tvlfs_cb volumeCallbacks{&sendNotificationWithTitleWrapper};

// Maps the build's log level name to the engine's numeric level, ascending from debug; an unknown
// name leaves the engine's level unchanged.
std::optional<unsigned> engineLogLevel(const QString& name) {
    if (name == QLatin1String("debug")) return 0;
    if (name == QLatin1String("info")) return 1;
    if (name == QLatin1String("warning")) return 2;
    if (name == QLatin1String("error")) return 3;
    return std::nullopt;
}

}  // namespace

TVLFsServer::TVLFsServer(TVLFinderUtils& finder, TVLUserStore& store)
    : finder_(finder), store_(store) {}

// Only closes the descriptor; it does not unmount.
TVLFsServer::~TVLFsServer() {
    forgetMountPoint();
}

// The shared finder and store are created first, on the first call.
TVLFsServer& TVLFsServer::sharedServer() {
    static TVLFsServer instance(TVLFinderUtils::sharedTVLFinderUtils(),
                                TVLUserStore::sharedStore());
    return instance;
}

bool TVLFsServer::setupFilesystem(const QString& mountPath, const QString& cloudPath,
                                  Error* error) {
    // unmount returns true when nothing is mounted, so this blocks only when a volume refuses to
    // go.
    if (!unmount()) {
        spdlog::info("Trying to mount while already mounted, and unable to unmount.");
        return false;
    }
    Error rootError;
    const std::optional<QString> root =
        finder_.chooseRootPathForMountPath(mountPath, cloudPath, &rootError);
    if (!root) {
        spdlog::info("Unable to select a root folder for mount path {} and cloud path {}: {}",
                     mountPath, cloudPath, rootError.description());
        if (error) *error = rootError;
        return false;
    }

    finder_.pauseDropbox();
    // The guard's destructor resumes Dropbox on every return below, including after mountAt
    // finishes.
    struct ResumeDropbox {
        TVLFinderUtils& finder;
        ~ResumeDropbox() { finder.resumeDropbox(); }
    } resume{finder_};

    Error prepareError;
    if (!finder_.prepareMountPoint(mountPath, *root, &prepareError)) {
        spdlog::info("Failed to setup mount path: {}", prepareError.description());
        if (error) *error = prepareError;
        return false;
    }
    // The volume is named after the mount folder and gets no icon.
    return mountAt(mountPath, *root, store_.unwrapKek(), store_.unwrapShek(), finder_.mountFolder(),
                   QString(), error);
}

bool TVLFsServer::mountAt(const QString& mountPath, const QString& rootDir, const QString& key,
                          const QString& shek, const QString& name, const QString& iconPath,
                          Error* error) {
    if (!store_.firstName()) store_.setFirstName(QString());
    // The root normally exists after prepareMountPoint; it is created here for callers of mountAt
    // alone.
    if (!QFileInfo(rootDir).isDir() && !QDir().mkpath(rootDir)) {
        spdlog::info("Could not create directory for encrypted root: {}", rootDir);
        spdlog::info("Error: {}", QStringLiteral("cannot create the folder"));
        return false;
    }
    if (const auto level = engineLogLevel(QLatin1String(kTvlfsLogLevel))) tvlfs_log_level(*level);
    // Off unless asked for: through the page cache the volume must refuse the cloud client's
    // page-cache reads (sendfile, copy_file_range, private mappings), which Dropbox may use.
    tvlfs_use_page_cache(UserDefaults::standard().value(QStringLiteral("pageCache")).toBool());

    // Opened before the volume covers the mount point, so that it never holds the volume busy;
    // it follows the directory wherever it moves.
    forgetMountPoint();
    // A failed open leaves -1, which mountPoint treats as not mounted even when the mount itself
    // succeeds.
    const int descriptor =
        ::open(QFile::encodeName(mountPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);

    const KeyLibraryInput userKey(key), shareKey(shek);
    // Only pointers into these UTF-8 buffers are passed, so they must stay alive until tvlfs_mount
    // returns.
    const QByteArray icon = iconPath.toUtf8(), volumeName = name.toUtf8(), root = rootDir.toUtf8(),
                     mountPoint = mountPath.toUtf8(),
                     owner = store_.firstName().value_or(QString()).toUtf8(),
                     ownerId = store_.userid().value_or(QString()).toUtf8(),
                     shareKeyId = store_.shekid().value_or(QString()).toUtf8();
    const int result =
        tvlfs_mount(icon.constData(), volumeName.constData(), root.constData(),
                    mountPoint.constData(), userKey.c_str(), owner.constData(), ownerId.constData(),
                    shareKey.c_str(), shareKeyId.constData(), nullptr, &volumeCallbacks);
    // On failure the descriptor is closed and the folder is moved back from the root, undoing
    // prepareMountPoint.
    if (result != 0) {
        if (descriptor >= 0) ::close(descriptor);
        spdlog::info("Failed to mount encrypted volume");
        if (error)
            *error = Error{QLatin1String(kProductName), result,
                           QStringLiteral("Failed to mount the encrypted folder")};
        finder_.restoreMountPoint(mountPath, rootDir);
        return false;
    }
    // Both are stored under the lock only after success, so readers see the descriptor and the
    // root together.
    std::lock_guard lock(mutex_);
    mountPointFileDescriptor_ = descriptor;
    rootPath_ = rootDir;
    return true;
}

bool TVLFsServer::unmount() {
    // Falls back to the mount path saved in the store when this object holds no descriptor or its
    // directory is gone.
    QString mountPath = mountPoint().value_or(QString());
    if (mountPath.trimmed().isEmpty()) mountPath = store_.mountPath().value_or(QString());
    tvlfs_allow_unmount(1);
    if (!TVLFinderUtils::ensureUnmounted()) {
        spdlog::info("Failed to unmount.");
        return false;
    }
    tvlfs_cleanup(1);
    // rootPath() may be empty; restoreMountPoint then infers the root from the mount path.
    if (!mountPath.trimmed().isEmpty()) finder_.restoreMountPoint(mountPath, rootPath());
    // Forgotten only after the restore, because the restore uses the root path read above.
    forgetMountPoint();
    return true;
}

void TVLFsServer::teardownFilesystem() {
    unmount();
}

// Does nothing unless mounted. After a one-second wait the file is copied through the mount point
// into the volume's top folder.
void TVLFsServer::copyFileToRoot(const QString& filePath) {
    const std::optional<QString> mountPath = mountPoint();
    if (!mountPath || mountPath->trimmed().isEmpty()) return;
    QThread::sleep(1);
    const QString target = *mountPath + QLatin1Char('/') + QFileInfo(filePath).fileName();
    if (!QFile::copy(filePath, target))
        spdlog::info("Failed to copy welcome file.  Error: {}",
                     QStringLiteral("cannot copy %1 to %2").arg(filePath, target));
}

QString TVLFsServer::rootPath() const {
    std::lock_guard lock(mutex_);
    return rootPath_;
}

std::optional<QString> TVLFsServer::mountPoint() const {
    std::lock_guard lock(mutex_);
    if (mountPointFileDescriptor_ < 0) return std::nullopt;
    // Reads the descriptor's current path from /proc, so renames are followed: moving
    // ~/Dropbox/Enc to ~/Dropbox/Old yields the new path.
    const QString path =
        QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(mountPointFileDescriptor_));
    // A removed directory still reads as its old path with " (deleted)" appended.
    struct stat opened {};
    // A link count of zero means the directory has been removed, so no path is reported.
    if (path.isEmpty() || ::fstat(mountPointFileDescriptor_, &opened) != 0 || opened.st_nlink == 0)
        return std::nullopt;
    return path;
}

void TVLFsServer::forgetMountPoint() {
    std::lock_guard lock(mutex_);
    if (mountPointFileDescriptor_ >= 0) ::close(mountPointFileDescriptor_);
    mountPointFileDescriptor_ = -1;
    rootPath_.clear();
}

}  // namespace tolvarin::core
