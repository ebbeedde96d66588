#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "DirTraverse.h"
#include "FSConfig.h"
#include "Mutex.h"
#include "RenameOp.h"

#include "VolumeContext.h"

namespace tvlfs {

class FileNode;
class NameIO;

// The volume's root for everything addressed by path: translates plain paths to stored
// paths and back, lists directories, finds file nodes and performs the structural operations.
class DirNode {
public:
    DirNode(VolumeContext* ctx, const std::string& rootDir, std::shared_ptr<FSConfig> cfg);
    ~DirNode();
    DirNode(const DirNode&) = delete;
    DirNode& operator=(const DirNode&) = delete;

    std::string rootDirectory() const;
    std::shared_ptr<FSConfig> getFSConfig() const { return fsConfig_; }

    std::string cipherPath(const char* plaintextPath);
    std::string plainPath(const char* cipherPath);
    std::string relativeCipherPath(const char* plaintextPath);

    DirTraverse openDir(const char* plaintextPath);

    std::shared_ptr<FileNode> lookupNode(const char* plaintextName, const char* requester);
    // The attributes the caller sees: through the open file's node when there is one, else
    // from the stored file and its header's remembered verdict, without building a node.
    // blockedCaller: the caller sees the stored bytes (the cloud client's view).
    int getAttr(const char* plaintextName, struct stat* stbuf, bool blockedCaller);
    std::shared_ptr<FileNode> openNode(const char* plaintextName, const char* requester, int flags,
                                       int* openResult);
    // Opens the file and records the open in the volume context as one step, so that
    // concurrent opens of a path share one node; null when the open failed (see result).
    VolumeContext::Placeholder* openForHandle(const char* plaintextName, int flags, int* result);
    // Creates a regular file and opens it in the same step (an existing one is opened unless
    // flags ask for O_EXCL); null when either failed (see result).
    VolumeContext::Placeholder* createForHandle(const char* plaintextName, mode_t mode, int flags,
                                                int* result);
    std::shared_ptr<FileNode> directLookup(const std::string& cipherPath);
    // A node for a path named by the desktop side: a plain path of the volume, or the stored
    // file's own path.
    std::shared_ptr<FileNode> getOSXNode(const std::string& path, bool writable);

    int mkdir(const char* plaintextPath, mode_t mode, uid_t uid = 0, gid_t gid = 0);
    int rename(const char* fromPlaintext, const char* toPlaintext);
    int link(const char* fromPlaintext, const char* toPlaintext);
    int unlink(const char* plaintextName);
    // A folder that holds only metadata files and open files unlinked through the volume is
    // empty to its user, so it can be removed.
    int rmdir(const char* plaintextPath);

    // The longest name the volume accepts where the root folder takes storedNameMax.
    unsigned long maxNameLength(unsigned long storedNameMax) const;

    std::shared_ptr<FileNode> renameNode(const char* from, const char* to, bool forward = true);

private:
    std::shared_ptr<FileNode> findOrCreate(const char* plainName);
    // Opens node and records the open in the volume context; the caller holds the mutex.
    VolumeContext::Placeholder* openAndRecord(const char* plainName,
                                              const std::shared_ptr<FileNode>& node, int flags,
                                              int* result);
    // With chained name IVs only: a folder's IV, and the renaming of everything below a
    // renamed folder (applied; null, with all undone, when it fails).
    uint64_t chainedDirectoryIV(const char* plaintextPath);
    std::shared_ptr<RenameOp> renameChainedContents(const char* from, const char* to);
    bool genRenameList(std::list<RenameEl>& list, const char* fromP, const char* toP);
    std::shared_ptr<RenameOp> newRenameOp(const char* from, const char* to);
    // Moves the unlinked open files out of a folder about to be removed; false when the folder
    // holds anything a user would see.
    bool clearUnlinkedOpenFiles(const std::string& plaintextPath, const std::string& cipherPath);

    // Lock order: outermost; the volume context's and file nodes' mutexes may be taken inside.
    Mutex mutex_;
    VolumeContext* ctx_;
    std::string rootDir_;
    std::shared_ptr<FSConfig> fsConfig_;
    std::shared_ptr<NameIO> naming_;
};

}  // namespace tvlfs
