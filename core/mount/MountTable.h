#pragma once

#include <QString>
#include <QStringList>

namespace tolvarin::core {

// The Tolvarin volumes mounted in this process's mount namespace, and forcing them off.
class MountTable {
public:
    // Mount points of this user's "fuse.tolvarin" entries in /proc/self/mountinfo.
    static QStringList tolvarinMountPoints();
    // The same from a mountinfo text owned by the given user.
    static QStringList tolvarinMountPoints(const QString& mountInfo, unsigned userId);

    // "fusermount3 -u", or "-uz" when lazy; true when the tool succeeded.
    static bool unmount(const QString& mountPoint, bool lazy);
};

}  // namespace tolvarin::core
