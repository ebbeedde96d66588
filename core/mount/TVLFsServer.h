#pragma once

#include <QString>

#include <mutex>
#include <optional>

#include "signals/Error.h"

namespace tolvarin::core {

class TVLFinderUtils;
class TVLUserStore;

// Mounts the user's encrypted volume at the mount path in the Dropbox folder, with the stored
// files moved aside to the root folder while it is mounted, and unmounts it again. One volume
// at a time, as the engine allows.
class TVLFsServer {
public:
    TVLFsServer(TVLFinderUtils& finder, TVLUserStore& store);
    TVLFsServer(const TVLFsServer&) = delete;
    TVLFsServer& operator=(const TVLFsServer&) = delete;
    ~TVLFsServer();

    static TVLFsServer& sharedServer();

    // Unmounts what is mounted, chooses the root folder, moves the stored files there and
    // mounts the volume with the store's keys; Dropbox is paused throughout.
    bool setupFilesystem(const QString& mountPath, const QString& cloudPath, Error* error);
    bool mountAt(const QString& mountPath, const QString& rootDir, const QString& key,
                 const QString& shek, const QString& name, const QString& iconPath, Error* error);
    // Unmounts and moves the stored files back to the mount path; false when the volume
    // could not be taken off.
    bool unmount();
    void teardownFilesystem();
    void copyFileToRoot(const QString& filePath);

    QString rootPath() const;
    // Where the mount point is now (it is followed when it moves); none when not mounted.
    std::optional<QString> mountPoint() const;

private:
    void forgetMountPoint();

    TVLFinderUtils& finder_;
    TVLUserStore& store_;
    // Guards the two members below; a leaf lock, nothing else is taken while it is held.
    mutable std::mutex mutex_;
    QString rootPath_;
    int mountPointFileDescriptor_ = -1;
};

}  // namespace tolvarin::core
