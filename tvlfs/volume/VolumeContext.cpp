/*
 * Holds the state of a running volume behind one mutex: the root directory node, a table from
 * plain path to the set of open placeholders, opens that renames detached, and the key texts used
 * to mount. The table is ordered by PathOrder. setRoot switches it to case-insensitive when the
 * root's stored directory lies on a case-folding file system, but only while the table is empty.
 * putNode and eraseNode add and remove one open each. renameNode moves the entry for a path and
 * every entry below it, detaching any opens whose entry it overwrote. When no root is set, getRoot
 * falls back to remountFS.
 */
#include "VolumeContext.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>

#include <openssl/crypto.h>

#include "Assert.h"
#include "DirNode.h"
#include "FileNode.h"
#include "PageCacheInvalidator.h"
#include "VolumeBuild.h"
#include "VolumeOpts.h"

namespace tvlfs {

namespace {

constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfsMagic = 0x5346544e;
// Long enough for the kernel to drop a file's pages, short enough that a request whose own
// locks hold the invalidation back is answered without a noticeable stall.
constexpr std::chrono::milliseconds kInvalidationWait{100};

// Only a to z change; every other byte, UTF-8 included, stays as it is.
char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// For example, "abc" sorts before "ABD" because C is less than D, and "ab" against "AB" is less in
// neither direction, so the map treats them as one key.
bool ci_less(const std::string& a, const std::string& b) {
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // As signed characters, bytes of 0x80 and above are negative and sort before every ASCII
        // character.
        signed char x = static_cast<signed char>(upperAscii(a[i]));
        signed char y = static_cast<signed char>(upperAscii(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The statfs type is checked first. If statfs fails or reports another type, the directory's own
// casefold flag decides. A directory that cannot be opened counts as not folding case.
bool foldsCase(const std::string& directory) {
    struct statfs fs;
    if (statfs(directory.c_str(), &fs) == 0 &&
        (fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == kExfatMagic || fs.f_type == kNtfsMagic))
        return true;
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool casefold = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    close(fd);
    return casefold;
}

bool VolumeContext::PathOrder::operator()(const std::string& a, const std::string& b) const {
    return caseInsensitive ? ci_less(a, b) : a < b;
}

// With prefix "/a", the path "/a/b" passes because the byte after the prefix is '/', "/ab" fails
// on 'b', and under case-insensitive order "/A/b" also matches.
bool VolumeContext::PathOrder::isAtOrBelow(const std::string& path,
                                           const std::string& prefix) const {
    if (path.size() < prefix.size()) return false;
    if (path.size() > prefix.size() && path[prefix.size()] != '/') return false;
    std::string head = path.substr(0, prefix.size());
    // Equality is "less in neither direction", so the head matches the prefix in whichever case
    // mode the table uses.
    return !(*this)(head, prefix) && !(*this)(prefix, head);
}

VolumeContext::VolumeContext() = default;

// Deletes every placeholder, both those in the table and detached ones, then wipes every key text
// the context holds.
VolumeContext::~VolumeContext() {
    Lock lock(contextMutex_);
    for (auto& [path, placeholders] : openFiles)
        for (Placeholder* placeholder : placeholders)
            delete placeholder;
    openFiles.clear();
    for (Placeholder* placeholder : detachedOpens_)
        delete placeholder;
    OPENSSL_cleanse(userKeyText_.data(), userKeyText_.size());
    OPENSSL_cleanse(shareKeyText_.data(), shareKeyText_.size());
    OPENSSL_cleanse(mount.userKey.data(), mount.userKey.size());
    OPENSSL_cleanse(mount.shareKey.data(), mount.shareKey.size());
}

// The root is copied under the lock and remountFS runs outside it, because remountFS reaches
// setRoot, which takes the same lock. errorCode is written only when no root was set. Even after a
// remount that succeeds, this call still returns null, with -EACCES.
std::shared_ptr<DirNode> VolumeContext::getRoot(int* errorCode) {
    std::shared_ptr<DirNode> current;
    {
        Lock lock(contextMutex_);
        current = root_;
    }
    if (!current) {
        int result = remountFS(this);
        if (result != 0) {
            *errorCode = result;
        } else {
            rError("Unable to find root. Application should remount FS.");
            *errorCode = -EACCES;
        }
    }
    return current;
}

void VolumeContext::setRoot(const std::shared_ptr<DirNode>& newRoot) {
    Lock lock(contextMutex_);
    root_ = newRoot;
    if (root_) {
        rootCipherDir_ = root_->rootDirectory();
        bool caseInsensitive = foldsCase(rootCipherDir_);
        // The comparator can only change while no keys are stored, because reordering existing
        // keys would break the map. With files open, the old order stays.
        if (openFiles.empty() && openFiles.key_comp().caseInsensitive != caseInsensitive)
            openFiles = decltype(openFiles)(PathOrder{caseInsensitive});
    }
}

std::shared_ptr<FileNode> VolumeContext::lookupNode(const char* path) {
    Lock lock(contextMutex_);
    auto it = openFiles.find(path);
    if (it == openFiles.end() || it->second.empty()) return {};
    // This is the node of the first placeholder in pointer order, since the set is keyed by
    // address.
    return (*it->second.begin())->node;
}

VolumeContext::Placeholder* VolumeContext::putNode(const char* path,
                                                   std::shared_ptr<FileNode> node) {
    Lock lock(contextMutex_);
    // The table owns the placeholder until eraseNode; its address serves as the file handle.
    auto* placeholder = new Placeholder(std::move(node), path);
    // operator[] creates the path's set on the first open.
    openFiles[path].insert(placeholder);
    return placeholder;
}

void VolumeContext::eraseNode(Placeholder* placeholder) {
    // The node may go with the placeholder, and a node that goes may remove its stored file,
    // so the placeholder is deleted after the table's lock is released.
    std::unique_ptr<Placeholder> released(placeholder);
    Lock lock(contextMutex_);
    // A detached open has an empty path and lives only in detachedOpens_.
    if (placeholder->path.empty()) {
        detachedOpens_.erase(placeholder);
        return;
    }
    auto it = openFiles.find(placeholder->path);
    rAssert(it != openFiles.end());
    std::size_t rmCount = it->second.erase(placeholder);
    rAssert(rmCount == 1);
    // The last open of a path removes its entry; the copied key is wiped because it is a plain
    // path.
    if (it->second.empty()) {
        std::string key = it->first;
        openFiles.erase(it);
        OPENSSL_cleanse(key.data(), key.size());
    }
    // The path is wiped here, and the unique_ptr deletes the placeholder on return, after the lock
    // is released.
    OPENSSL_cleanse(placeholder->path.data(), placeholder->path.size());
}

std::vector<VolumeContext::MovedNode> VolumeContext::renameNode(const char* from, const char* to) {
    Lock lock(contextMutex_);
    const std::string fromPath = from;
    const std::string toPath = to;
    std::vector<std::pair<std::string, std::set<Placeholder*>>> moving;
    // Matching entries are pulled out first and reinserted in a second pass. That way, inserting
    // new keys cannot disturb this iteration, and a destination lying under from is not matched
    // again.
    for (auto it = openFiles.begin(); it != openFiles.end();) {
        if (openFiles.key_comp().isAtOrBelow(it->first, fromPath)) {
            // For example, from "/d" to "/e" turns the key "/d/x" into "/e" + "/x" = "/e/x".
            moving.emplace_back(toPath + it->first.substr(fromPath.size()), std::move(it->second));
            it = openFiles.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<MovedNode> moved;
    for (auto& [newPath, placeholders] : moving) {
        auto& target = openFiles[newPath];
        // When the destination already had opens (a rename over an open file), those opens are
        // detached. Their path is cleared and they move to detachedOpens_, so eraseNode and
        // openFileCount still account for them.
        for (Placeholder* replaced : target) {
            replaced->path.clear();
            detachedOpens_.insert(replaced);
        }
        target = std::move(placeholders);
        // Reports each distinct node once per path, even when several opens share it.
        std::set<FileNode*> seen;
        for (Placeholder* placeholder : target) {
            placeholder->path = newPath;
            if (seen.insert(placeholder->node.get()).second)
                moved.push_back({newPath, placeholder->node});
        }
    }
    return moved;
}

bool VolumeContext::hasOtherOpens(const Placeholder* placeholder) const {
    Lock lock(contextMutex_);
    // A detached open's entry is gone; count it shared rather than guess.
    if (placeholder->path.empty()) return true;
    auto it = openFiles.find(placeholder->path);
    // A path with no entry also counts as shared.
    return it == openFiles.end() || it->second.size() > 1;
}

std::size_t VolumeContext::openFileCount() const {
    Lock lock(contextMutex_);
    // Detached opens count as open until their handles are released.
    std::size_t count = detachedOpens_.size();
    for (const auto& [path, placeholders] : openFiles)
        count += placeholders.size();
    return count;
}

void VolumeContext::setUserKey(const std::string& text) {
    Lock lock(contextMutex_);
    userKeyText_ = text;
}

std::string VolumeContext::getUserKey() const {
    Lock lock(contextMutex_);
    return userKeyText_;
}

void VolumeContext::deleteUserKey() {
    Lock lock(contextMutex_);
    // The bytes are wiped before clearing. After this, remountFS sees an empty user key and gives
    // -EACCES.
    OPENSSL_cleanse(userKeyText_.data(), userKeyText_.size());
    userKeyText_.clear();
}

void VolumeContext::setShareKey(const std::string& text) {
    Lock lock(contextMutex_);
    shareKeyText_ = text;
}

std::string VolumeContext::getShareKey() const {
    Lock lock(contextMutex_);
    return shareKeyText_;
}

bool VolumeContext::usesPageCache() const {
    // False while no options are set.
    return opts && opts->pageCache;
}

void VolumeContext::startCacheInvalidation(struct fuse* instance) {
    // With the page cache off, no invalidator exists, so invalidateCachedFile does nothing.
    if (usesPageCache()) cacheInvalidator_ = std::make_unique<PageCacheInvalidator>(instance);
}

void VolumeContext::stopCacheInvalidation() {
    cacheInvalidator_.reset();
}

void VolumeContext::invalidateCachedFile(const char* path) {
    // A null path is ignored.
    if (cacheInvalidator_ && path != nullptr)
        cacheInvalidator_->invalidate(path, kInvalidationWait);
}

}  // namespace tvlfs
