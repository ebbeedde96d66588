/*
 * Keeps inotify watches on every folder of each watched tree and turns the kernel's events into
 * FileSystemEvents. addTree walks a root and watches each folder on the root's device, recording
 * each watch's path, device and inode. readEvents drains the nonblocking descriptor and maps each
 * event through that table. New folders are watched as they appear, and a tree whose root goes
 * away is dropped with its watches. A queue overflow rewatches every tree and asks for a rescan.
 */
#include "watch/InotifyTree.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "logging/QtFormat.h"

namespace tolvarin::core {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW refuse anything but a real folder, and IN_EXCL_UNLINK stops events
// from files already unlinked.
constexpr uint32_t kFolderMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

bool identify(const QString& path, struct stat& status) {
    // Uses lstat, so a symlink to a folder is not taken as one.
    return ::lstat(path.toUtf8().constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

InotifyTree::InotifyTree() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!inotify_) spdlog::info("Cannot watch files: inotify: {}", std::strerror(errno));
}

bool InotifyTree::addTree(const QString& root) {
    struct stat status {};
    if (!inotify_ || !identify(root, status)) return false;
    const int rootWatch = addFolders(root, status.st_dev);
    if (rootWatch < 0) return false;
    // Adding the same root again replaces its entry instead of listing it twice.
    std::erase_if(trees_, [&](const Tree& tree) { return tree.root == root; });
    trees_.push_back({root, status.st_dev, rootWatch});
    return true;
}

bool InotifyTree::isWatchingTree(const QString& root) const {
    return std::any_of(trees_.begin(), trees_.end(),
                       [&](const Tree& tree) { return tree.root == root; });
}

std::vector<QString> InotifyTree::trees() const {
    std::vector<QString> roots;
    for (const Tree& tree : trees_)
        roots.push_back(tree.root);
    return roots;
}

int InotifyTree::addFolders(const QString& folder, dev_t device) {
    const int folderWatch = addWatch(folder, device);
    if (folderWatch < 0) return -1;
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(
        toPath(folder), std::filesystem::directory_options::skip_permission_denied, error);
    for (auto end = std::filesystem::end(entries); !error && entries != end;
         entries.increment(error)) {
        // symlink_status keeps linked folders out. Files need no watch of their own because their
        // folder's watch reports them.
        if (entries->symlink_status(error).type() != std::filesystem::file_type::directory)
            continue;
        // A folder on another file system is a mount of its own: its changes are not ours.
        if (addWatch(QString::fromStdString(entries->path().string()), device) < 0)
            entries.disable_recursion_pending();
    }
    // An error ends the walk early; the folders watched so far keep their watches.
    if (error) spdlog::info("Error traversing {}: {}", folder, error.message());
    return folderWatch;
}

int InotifyTree::addWatch(const QString& folder, dev_t device) {
    struct stat status {};
    // A folder on another device, or a path that is no longer a folder, gets no watch.
    if (!identify(folder, status) || status.st_dev != device) return -1;
    const int watch = ::inotify_add_watch(inotify_.get(), folder.toUtf8().constData(), kFolderMask);
    if (watch < 0) {
        spdlog::info("Cannot watch {}: {}", folder, std::strerror(errno));
        return -1;
    }
    // inotify returns the same descriptor when a folder is added again, so this entry then takes
    // the newer path.
    watches_[watch] = {folder, status.st_dev, status.st_ino};
    return watch;
}

std::vector<FileSystemEvent> InotifyTree::readEvents() {
    std::vector<FileSystemEvent> events;
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool overflowed = false;
    for (;;) {
        const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        // The descriptor is nonblocking, so the loop ends once the queue is empty.
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // Each record is the header plus a zero-padded name, so the next one starts len bytes
            // after the header.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            const QString name = event->len > 0
                                     ? QString::fromUtf8(event->name, std::strlen(event->name))
                                     : QString();
            handleEvent(event->wd, event->mask, name, events);
        }
    }
    // Overflow is handled once, after all records are read.
    if (overflowed) handleOverflow(events);
    return events;
}

void InotifyTree::handleEvent(int watch, uint32_t mask, const QString& name,
                              std::vector<FileSystemEvent>& events) {
    if (mask & IN_IGNORED) {
        // The kernel has dropped this watch, so any tree rooted at it is forgotten too.
        watches_.erase(watch);
        std::erase_if(trees_, [watch](const Tree& tree) { return tree.rootWatch == watch; });
        return;
    }
    const auto found = watches_.find(watch);
    if (found == watches_.end()) return;
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        handleWatchMovedOrDeleted(watch, mask, events);
        return;
    }
    const Watch folder = found->second;
    const QString path = name.isEmpty() ? folder.path : folder.path + QLatin1Char('/') + name;
    const bool isDirectory = mask & IN_ISDIR;
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        events.push_back({path, FileSystemEvent::Kind::Removed, isDirectory});
    } else if (isDirectory && (mask & (IN_CREATE | IN_MOVED_TO))) {
        if (addFolders(path, folder.device) >= 0)
            events.push_back({path, FileSystemEvent::Kind::MustScanSubDirs, true});
    } else if (mask & (IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO)) {
        events.push_back({path, FileSystemEvent::Kind::Changed, isDirectory});
    }
}

void InotifyTree::handleWatchMovedOrDeleted(int watch, uint32_t mask,
                                            std::vector<FileSystemEvent>& events) {
    const Watch folder = watches_.at(watch);
    const auto tree = std::find_if(trees_.begin(), trees_.end(),
                                   [watch](const Tree& tree) { return tree.rootWatch == watch; });
    if (tree != trees_.end()) {
        events.push_back({tree->root, FileSystemEvent::Kind::RootChanged, true});
        const QString root = tree->root;
        trees_.erase(tree);
        // The watches below the lost root go as well, except those that are roots of other trees.
        removeWatchesBelow(root);
    }
    if (mask & IN_DELETE_SELF) return;  // the kernel drops the watch and says so
    // A folder moved within a watched tree was watched again under its new path; one moved
    // out of every tree is dropped.
    struct stat status {};
    // The watch is kept only if its recorded path still holds the same folder, by inode and
    // device.
    if (!identify(folder.path, status) || status.st_ino != folder.inode ||
        status.st_dev != folder.device) {
        ::inotify_rm_watch(inotify_.get(), watch);
        watches_.erase(watch);
    }
}

void InotifyTree::removeWatchesBelow(const QString& root) {
    // The trailing slash keeps a sibling such as "/a/bc" from matching root "/a/b". The root's own
    // watch is not matched here.
    const QString prefix = root + QLatin1Char('/');
    std::erase_if(watches_, [&](const auto& entry) {
        if (!entry.second.path.startsWith(prefix) || isWatchingTree(entry.second.path))
            return false;
        ::inotify_rm_watch(inotify_.get(), entry.first);
        return true;
    });
}

void InotifyTree::handleOverflow(std::vector<FileSystemEvent>& events) {
    spdlog::info("File events were lost; rescanning {} folders", trees_.size());
    for (const Tree& tree : std::vector<Tree>(trees_)) {
        // Re-adding watches every folder again, including any created while events were lost; each
        // root then gets a scan event.
        addFolders(tree.root, tree.device);
        events.push_back({tree.root, FileSystemEvent::Kind::MustScanSubDirs, true});
    }
}

}  // namespace tolvarin::core
