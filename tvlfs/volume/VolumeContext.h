#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MountRecord.h"
#include "Mutex.h"

struct fuse;

namespace tvlfs {

class DirNode;
class FileNode;
class PageCacheInvalidator;
struct VolumeArgs;
struct VolumeOpts;

// The running volume: its root directory node, the table of open files, the key texts it
// was mounted with and the mount record.
class VolumeContext {
public:
    // One open of a file; its address is the FUSE file handle.
    struct Placeholder {
        Placeholder(std::shared_ptr<FileNode> node_, std::string path_)
            : node(std::move(node_)), path(std::move(path_)) {}
        std::shared_ptr<FileNode> node;
        // Its key in the open-file table, kept current by renames; empty once a rename
        // replaced the entry it belonged to.
        std::string path;
        // Opened by the cloud client: served the stored bytes, with direct I/O. With the page
        // cache on, every read and write through this open keeps the view it was opened with.
        bool blockedView = false;
    };

    // Orders open paths; case-insensitive only when the root folder's file system folds case.
    struct PathOrder {
        bool caseInsensitive = false;
        bool operator()(const std::string& a, const std::string& b) const;
        // Whether path is prefix itself or lies below it.
        bool isAtOrBelow(const std::string& path, const std::string& prefix) const;
    };

    // A node whose open entry a rename moved, with its new plain path.
    struct MovedNode {
        std::string path;
        std::shared_ptr<FileNode> node;
    };

    VolumeContext();
    ~VolumeContext();
    VolumeContext(const VolumeContext&) = delete;
    VolumeContext& operator=(const VolumeContext&) = delete;

    std::shared_ptr<DirNode> getRoot(int* errorCode);
    void setRoot(const std::shared_ptr<DirNode>& root);
    const std::string& rootCipherDirectory() const { return rootCipherDir_; }

    std::shared_ptr<FileNode> lookupNode(const char* path);
    Placeholder* putNode(const char* path, std::shared_ptr<FileNode> node);
    static std::shared_ptr<FileNode> getNode(Placeholder* placeholder) { return placeholder->node; }
    // Ends one open; the placeholder knows its own entry, whatever path the caller holds now.
    void eraseNode(Placeholder* placeholder);
    // Moves the open entries of from and of every path below it (a renamed folder) to the
    // matching paths under to; returns each moved entry's nodes.
    std::vector<MovedNode> renameNode(const char* from, const char* to);
    std::size_t openFileCount() const;
    // Whether another open shares this one's entry, and so the kernel's pages of the file.
    bool hasOtherOpens(const Placeholder* placeholder) const;

    void setUserKey(const std::string& text);
    std::string getUserKey() const;
    void deleteUserKey();
    void setShareKey(const std::string& text);
    std::string getShareKey() const;

    // Whether ordinary processes are served through the kernel's page cache.
    bool usesPageCache() const;
    // Started by the kernel's first request and stopped once the loop serving requests ended,
    // so no request runs before or after and the invalidator needs no lock of its own here.
    void startCacheInvalidation(struct fuse* instance);
    void stopCacheInvalidation();
    // Drops the pages and attributes the kernel caches of path, soon after the request that
    // changed it; nothing without the page cache.
    void invalidateCachedFile(const char* path);

    std::shared_ptr<VolumeArgs> args;
    std::shared_ptr<VolumeOpts> opts;
    bool publicFilesystem = false;
    MountRecord mount;

private:
    // Lock order: after the directory node's mutex, before any file node's.
    mutable Mutex contextMutex_;
    std::string rootCipherDir_;
    std::map<std::string, std::set<Placeholder*>, PathOrder> openFiles;
    // Opens whose entry a rename replaced: still released by their handles later.
    std::set<Placeholder*> detachedOpens_;
    std::shared_ptr<DirNode> root_;
    std::string userKeyText_;
    std::string shareKeyText_;
    std::unique_ptr<PageCacheInvalidator> cacheInvalidator_;
};

// ASCII letters compared without case, bytes as signed characters, a proper prefix first.
bool ci_less(const std::string& a, const std::string& b);

// Whether names on the file system holding path differ only in case refer to one entry.
bool foldsCase(const std::string& directory);

}  // namespace tvlfs
