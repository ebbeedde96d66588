#pragma once

#include <sys/types.h>

#include <QString>
#include <unordered_map>
#include <vector>

#include "common/FileDescriptor.h"
#include "watch/FileSystemEvent.h"

namespace tolvarin::core {

// Linux's inotify made recursive: watches whole folder trees, each on its own file system (a
// mount inside a tree, such as the volume's mount point, is left out), adds folders as they
// appear, and turns a lost queue into rescan events. Not thread-safe: one thread reads it.
class InotifyTree {
public:
    InotifyTree();

    // The descriptor that becomes readable when events are queued; negative when inotify
    // could not be set up.
    int fileDescriptor() const { return inotify_.get(); }

    // Watches the folder and every folder below it on its file system; false when the folder
    // itself cannot be watched.
    bool addTree(const QString& root);
    bool isWatchingTree(const QString& root) const;
    std::vector<QString> trees() const;

    // Drains what the kernel has queued. New folders are watched before their events are
    // returned, and each asks for a rescan, since files may have arrived before its watch.
    std::vector<FileSystemEvent> readEvents();

private:
    struct Watch {
        QString path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct Tree {
        QString root;
        dev_t device = 0;
        int rootWatch = -1;
    };

    // The folder's watch, or -1 when it cannot be watched.
    int addFolders(const QString& folder, dev_t device);
    int addWatch(const QString& folder, dev_t device);
    void handleEvent(int watch, uint32_t mask, const QString& name,
                     std::vector<FileSystemEvent>& events);
    void handleWatchMovedOrDeleted(int watch, uint32_t mask, std::vector<FileSystemEvent>& events);
    // Drops the watches of the folders below a root that is no longer watched.
    void removeWatchesBelow(const QString& root);
    void handleOverflow(std::vector<FileSystemEvent>& events);

    common::FileDescriptor inotify_;
    std::unordered_map<int, Watch> watches_;
    std::vector<Tree> trees_;
};

}  // namespace tolvarin::core
