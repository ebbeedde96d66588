#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

#include "signals/Error.h"

namespace tolvarin::core {

// Chooses, prepares and restores the root folder and the mount point in the Dropbox folder,
// finds the Dropbox folders, pauses Dropbox while folders move, and keeps the login item.
// Every method blocks its caller while tools run and during the one-second waits.
class TVLFinderUtils {
public:
    // Reads the "mountpoint" default once.
    TVLFinderUtils();
    TVLFinderUtils(const TVLFinderUtils&) = delete;
    TVLFinderUtils& operator=(const TVLFinderUtils&) = delete;

    static TVLFinderUtils& sharedTVLFinderUtils();
    // Forces every Tolvarin volume of this user off; false when one stays mounted.
    static bool ensureUnmounted();
    static QStringList mounts();

    QString mountFolder() const;
    QString mountPath() const;
    QStringList cloudFolderPaths();
    QString appSupportPath() const;
    QString libraryFolder() const;
    QString libraryPath();
    bool dropboxInstalled();

    std::optional<QString> chooseRootPathForMountPath(const QString& mountPath,
                                                      const QString& cloudPath, Error* error);
    std::optional<QString> inferRootPathFromMountPath(const QString& mountPath);
    bool isPathLocal(const QString& path, Error* error);
    bool prepareMountPoint(const QString& mountPath, const QString& rootPath, Error* error);
    bool restoreMountPoint(const QString& mountPath, const QString& rootPath);
    static bool pathExists(const QString& path);
    static bool isEmptyDir(const QString& path);
    static void renameToConflicted(const QString& path);
    QString defaultLocalRootPath();

    void pauseDropbox();
    void resumeDropbox();
    // The running program as the XDG autostart entry.
    static bool addAppAsLoginItem();
    static bool deleteAppFromLoginItem();
    static bool isAppLoginItem();

private:
    // Guards the properties below; a leaf lock, nothing else is taken while it is held.
    mutable std::mutex mutex_;
    QString mountFolder_;
    QString mountPath_;
    std::optional<QStringList> cloudFolderPaths_;
};

}  // namespace tolvarin::core
