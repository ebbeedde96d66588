/*
 * Implements the volume's path-level operations. Each one turns a plain path into a stored path by
 * appending the name coder's encoding to the slash-terminated root, acts on the stored tree with
 * POSIX calls, and returns 0 or a negated errno. A file node comes from the volume context when
 * the path is open there; otherwise a fresh node is built, and only openAndRecord registers it, so
 * concurrent opens share one node. Most structural operations hold mutex_ throughout. rename moves
 * the node first and moves it back when the stored rename fails. rmdir first moves open unlinked
 * files out of the folder.
 */
#include "DirNode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Assert.h"
#include "CipherFileIO.h"
#include "FileNode.h"
#include "FileUtils.h"
#include "NameIO.h"
#include "ProcessPolicy.h"
#include "VolumeContext.h"
#include "common/DirectoryHandle.h"

namespace tvlfs {

namespace {

// Keeps a renamed entry's own access and modification times; links are not followed.
void restoreTimes(const std::string& path, const struct stat& st) {
    // utimensat takes the access time first, then the modification time; its result is ignored, so
    // a failure leaves whatever times the rename produced.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

DirNode::DirNode(VolumeContext* ctx, const std::string& rootDir, std::shared_ptr<FSConfig> cfg) {
    Lock lock(mutex_);
    ctx_ = ctx;
    rootDir_ = slashTerminate(rootDir);
    fsConfig_ = std::move(cfg);
    // cfg must be non-null and carry a name coder, because every path translation below uses
    // naming_ unchecked.
    naming_ = fsConfig_->nameCoding;
}

DirNode::~DirNode() = default;

std::string DirNode::rootDirectory() const {
    // rootDir_ is kept slash-terminated so encoded paths can be appended directly; this drops its
    // last character, so a root kept as "/data/vol/" comes back as "/data/vol".
    return rootDir_.substr(0, rootDir_.size() - 1);
}

std::string DirNode::cipherPath(const char* plaintextPath) {
    return rootDir_ + naming_->encodePath(plaintextPath);
}

std::string DirNode::plainPath(const char* cipherPath_) {
    try {
        // The root itself and a name that fails to decode both give the empty string.
        if (rootDir_ == cipherPath_) return {};
        // A leading '+' marks the form relativeCipherPath makes for absolute paths: the rest is
        // decoded as one name and a slash is put back, so "/a" goes to "+" plus encodeName("a")
        // and back to "/a".
        if (cipherPath_[0] == '+') {
            std::string rest(cipherPath_ + 1);
            return "/" + naming_->decodeName(rest.c_str(), static_cast<int>(rest.size()));
        }
        return naming_->decodePath(cipherPath_);
    } catch (const rlog::Error& err) {
        rError("decode err: %s", err.message());
        rWarning("%s", err.message());
        return {};
    }
}

std::string DirNode::relativeCipherPath(const char* plaintextPath) {
    try {
        if (plaintextPath[0] == '/') {
            std::string rest(plaintextPath + 1);
            // Everything after the leading slash, slashes included, is encoded as a single name
            // rather than component by component.
            return "+" + naming_->encodeName(rest.c_str(), static_cast<int>(rest.size()));
        }
        return naming_->encodePath(plaintextPath);
    } catch (const rlog::Error& err) {
        rError("encode err: %s", err.message());
        rWarning("%s", err.message());
        return {};
    }
}

DirTraverse DirNode::openDir(const char* plaintextPath) {
    std::string cyName = rootDir_ + naming_->encodePath(plaintextPath);
    std::shared_ptr<DIR> dir(opendir(cyName.c_str()), tolvarin::common::DirectoryCloser());
    if (!dir) {
        rDebug("opendir error %s", strerror(errno));
        // A default DirTraverse, whose valid() is false, tells the caller the folder could not be
        // opened.
        return {};
    }
    // Without chained IVs every name is decoded with IV 0.
    const uint64_t iv = naming_->getChainedNameIV() ? chainedDirectoryIV(plaintextPath) : 0;
    return DirTraverse(dir, iv, naming_);
}

// The caller holds mutex_. A node found here is registered in the volume context only later, by
// openAndRecord; until then two callers get separate nodes for the same path.
std::shared_ptr<FileNode> DirNode::findOrCreate(const char* plainName) {
    if (ctx_) {
        if (auto node = ctx_->lookupNode(plainName)) return node;
    }
    uint64_t iv = 0;
    std::string cipherName = rootDir_ + naming_->encodePath(plainName, &iv);
    auto node = std::make_shared<FileNode>(this, fsConfig_, plainName, cipherName.c_str());
    if (fsConfig_->config && fsConfig_->config->externalIV)
        node->setName(nullptr, nullptr, iv, true);
    rInfo("created FileNode for %s", node->cipherName().c_str());
    return node;
}

std::shared_ptr<FileNode> DirNode::lookupNode(const char* plainName, const char* /*requester*/) {
    Lock lock(mutex_);
    return findOrCreate(plainName);
}

int DirNode::getAttr(const char* plainName, struct stat* stbuf, bool blockedCaller) {
    std::shared_ptr<FileNode> openNode;
    std::string cyName;
    {
        Lock lock(mutex_);
        // Only the lookup and the encoding happen under mutex_; the stat below runs after the lock
        // is released, so a slow disk does not hold up other path operations.
        if (ctx_) openNode = ctx_->lookupNode(plainName);
        if (!openNode) cyName = rootDir_ + naming_->encodePath(plainName);
    }
    if (openNode) return openNode->getAttr(stbuf, blockedCaller);
    // The cloud client and blacklisted names get lstat of the stored file as it lies on disk, with
    // a link itself reported rather than its target.
    if (blockedCaller || isBlackListed(plainName))
        return ::lstat(cyName.c_str(), stbuf) == 0 ? 0 : -errno;
    // Other callers get the attributes the cipher layer reports for a closed file, read from the
    // stored file without opening a node.
    return CipherFileIO::closedFileAttr(cyName, *fsConfig_, stbuf);
}

std::shared_ptr<FileNode> DirNode::openNode(const char* plainName, const char* /*requester*/,
                                            int flags, int* result) {
    // result must be non-null; it receives the open's result, 0 or a negated errno.
    rAssert(result != nullptr);
    Lock lock(mutex_);
    auto node = findOrCreate(plainName);
    *result = node->open(flags);
    // The node is returned only when the open succeeded, and it is not recorded in the volume
    // context, unlike openForHandle.
    return *result < 0 ? nullptr : node;
}

VolumeContext::Placeholder* DirNode::openForHandle(const char* plainName, int flags, int* result) {
    Lock lock(mutex_);
    return openAndRecord(plainName, findOrCreate(plainName), flags, result);
}

VolumeContext::Placeholder* DirNode::createForHandle(const char* plainName, mode_t mode, int flags,
                                                     int* result) {
    Lock lock(mutex_);
    // The mask keeps only the permission, setuid, setgid and sticky bits, and S_IFREG makes the
    // node a regular file whatever type bits the caller put in mode.
    auto node = findOrCreate(plainName);
    *result = node->mknod(S_IFREG | (mode & 07777), 0, 0, 0);
    // Made by someone else since the kernel looked: without O_EXCL that is an ordinary open.
    if (*result == -EEXIST && (flags & O_EXCL) == 0) *result = 0;
    // Any other mknod error, and -EEXIST under O_EXCL, ends the call before any open.
    if (*result < 0) return nullptr;
    return openAndRecord(plainName, node, flags, result);
}

VolumeContext::Placeholder* DirNode::openAndRecord(const char* plainName,
                                                   const std::shared_ptr<FileNode>& node, int flags,
                                                   int* result) {
    *result = node->open(flags);
    if (*result < 0) return nullptr;
    if (!ctx_) {
        *result = -EIO;
        return nullptr;
    }
    // The placeholder putNode returns is what the caller's handle keeps for the opened node.
    return ctx_->putNode(plainName, node);
}

std::shared_ptr<FileNode> DirNode::directLookup(const std::string& cipherPath_) {
    // The path is used as the stored path as it is, with no encoding and no context lookup, and
    // the node carries the plain name "unknown".
    return std::make_shared<FileNode>(this, fsConfig_, "unknown", cipherPath_.c_str());
}

std::shared_ptr<FileNode> DirNode::getOSXNode(const std::string& path, bool writable) {
    int flags = writable ? O_RDWR : O_RDONLY;
    int result = 0;
    std::shared_ptr<FileNode> node;
    try {
        // The path is tried first as a plain path of the volume; an encoding error thrown on the
        // way counts as a miss.
        node = openNode(path.c_str(), "getOSXNode", flags, &result);
    } catch (const rlog::Error&) {
        node.reset();
    }
    if (!node) {
        // On a miss the same string is opened as a stored file path, so a desktop path to the
        // stored file itself still yields a node.
        node = directLookup(path);
        if (node->open(flags) < 0) {
            rError("%s: exiting directloopup", "getOSXNode");
            return nullptr;
        }
    }
    return node;
}

int DirNode::mkdir(const char* plaintextPath, mode_t mode, uid_t uid, gid_t gid) {
    std::string cyName = rootDir_ + naming_->encodePath(plaintextPath);
    rAssert(!cyName.empty());
    rInfo("mkdir on %s", cyName.c_str());
    gid_t oldGid = 0;
    uid_t oldUid = 0;
    // The group is switched before the user, because once the effective user stops being root
    // setegid may no longer be allowed; the restores below run in the reverse order.
    if (gid != 0) {
        oldGid = getegid();
        // A failed switch sets the id to 0, so no restore is attempted for it and the folder is
        // made under the current identity.
        if (setegid(gid) != 0) gid = 0;
    }
    if (uid != 0) {
        oldUid = geteuid();
        if (seteuid(uid) != 0) uid = 0;
    }
    int result = ::mkdir(cyName.c_str(), mode);
    // The engine's host keeps its own umask; the kernel already applied the caller's to mode.
    if (result == 0) result = ::chmod(cyName.c_str(), mode & 07777);
    // errno is saved before the restoring seteuid and setegid calls can overwrite it.
    int error = errno;
    if (uid != 0) (void)seteuid(oldUid);
    if (gid != 0) (void)setegid(oldGid);
    if (result == -1) {
        rWarning("mkdir error on %s mode %i: %s", cyName.c_str(), static_cast<int>(mode),
                 strerror(error));
        return -error;
    }
    return 0;
}

int DirNode::unlink(const char* plaintextName) {
    // Encoding happens before the lock; the check and the unlink below run under it, so a file
    // cannot be opened through the context between them.
    std::string cyName = naming_->encodePath(plaintextName);
    rInfo("unlink %s", cyName.c_str());
    Lock lock(mutex_);
    if (ctx_ && ctx_->lookupNode(plaintextName)) {
        rWarning("Refusing to unlink open file: %s, hard_remove option is probably in effect",
                 cyName.c_str());
        // A file still open through the volume keeps its stored file; the caller sees EBUSY.
        return -EBUSY;
    }
    std::string fullName = rootDir_ + cyName;
    if (::unlink(fullName.c_str()) == -1) {
        int error = errno;
        rError("unlink error for %s: %d, %s", fullName.c_str(), error, strerror(error));
        return -error;
    }
    return 0;
}

bool DirNode::clearUnlinkedOpenFiles(const std::string& plainPath_, const std::string& cyName) {
    std::vector<std::string> placeholders;
    {
        tolvarin::common::DirectoryHandle dir(opendir(cyName.c_str()));
        // A folder that cannot be opened counts as empty here; the rmdir that follows then reports
        // the real error.
        if (!dir) return true;
        while (dirent* entry = readdir(dir.get())) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || isDirectoryMetaFile(name)) continue;
            // One entry a user would see ends the scan, and nothing has been touched yet.
            if (!isUnlinkedPlaceholder(name)) return false;
            placeholders.push_back(name);
        }
    }
    for (const std::string& name : placeholders) {
        std::string from = plainPath_ + "/" + name;
        std::string fromCName = cyName + "/" + name;
        if (!ctx_ || !ctx_->lookupNode(from.c_str())) {
            // A placeholder that is no longer open has only its stored file left to delete.
            deleteMetaFile(fromCName);
            continue;
        }
        // Placeholder names are unique in the volume, so the root folder can hold them all.
        std::string to = "/" + name;
        std::string toCName = rootDir_ + naming_->encodePath(to.c_str());
        // A failed move returns false with any earlier placeholders already moved, so
        // deleteDirectoryMetaData is skipped and rmdir reports the folder as not empty.
        if (::rename(fromCName.c_str(), toCName.c_str()) != 0) {
            rWarning("unable to move unlinked file %s: %s", fromCName.c_str(), strerror(errno));
            return false;
        }
        for (const VolumeContext::MovedNode& moved : ctx_->renameNode(from.c_str(), to.c_str())) {
            moved.node->setName(to.c_str(), toCName.c_str(), 0, true);
            // The moved node drops its stored file when its last user releases it, since nothing
            // in the volume names it any more.
            moved.node->removeStoredFileWhenReleased();
        }
    }
    return true;
}

int DirNode::rmdir(const char* plaintextPath) {
    Lock lock(mutex_);
    std::string cyName = cipherPath(plaintextPath);
    rInfo("rmdir %s", cyName.c_str());
    // Directory metadata is deleted only when the folder is empty to its user; otherwise ::rmdir
    // fails with the system's own error, such as ENOTEMPTY.
    if (clearUnlinkedOpenFiles(plaintextPath, cyName)) deleteDirectoryMetaData(cyName);
    return ::rmdir(cyName.c_str()) == 0 ? 0 : -errno;
}

unsigned long DirNode::maxNameLength(unsigned long storedNameMax) const {
    // The name coder converts the stored name limit into a plain one, since encoded names take
    // more room than the plain names they hold.
    return static_cast<unsigned long>(naming_->maxDecodedNameLen(static_cast<int>(storedNameMax)));
}

int DirNode::link(const char* fromPlaintext, const char* toPlaintext) {
    Lock lock(mutex_);
    std::string fromCName = rootDir_ + naming_->encodePath(fromPlaintext);
    std::string toCName = rootDir_ + naming_->encodePath(toPlaintext);
    rAssert(!fromCName.empty());
    rAssert(!toCName.empty());
    rInfo("link %s -> %s", fromCName.c_str(), toCName.c_str());
    // With external IVs a file's content is bound to its single path, so a second name for it is
    // refused with EPERM.
    if (fsConfig_->config && fsConfig_->config->externalIV) {
        rInfo("hard links not supported with external IV chaining!");
        return -EPERM;
    }
    return ::link(fromCName.c_str(), toCName.c_str()) == -1 ? -errno : 0;
}

// Has no lock of its own; rename calls it with mutex_ held. forward is passed to setName, and
// rename's rollback passes false.
std::shared_ptr<FileNode> DirNode::renameNode(const char* from, const char* to, bool forward) {
    auto node = findOrCreate(from);
    if (!node) return nullptr;
    uint64_t newIV = 0;
    std::string cname = rootDir_ + naming_->encodePath(to, &newIV);
    rInfo("renaming internal node %s -> %s", node->cipherName().c_str(), cname.c_str());
    if (!node->setName(to, cname.c_str(), newIV, forward)) {
        rError("renameNode failed");
        // A failed name change throws rather than returning null, so rename's catch turns it into
        // an error result.
        throw ERROR("Internal node name change failed!");
    }
    if (!ctx_) return node;
    // Files open below a renamed folder move with it.
    for (const VolumeContext::MovedNode& moved : ctx_->renameNode(from, to)) {
        // The renamed node itself has its new name already; the other moved nodes are open files
        // below a renamed folder. For example, an open "/a/x" becomes "/b/x" when "/a" is renamed
        // to "/b", and is re-encoded under its new path.
        if (moved.node == node) continue;
        uint64_t iv = 0;
        std::string movedCName = rootDir_ + naming_->encodePath(moved.path.c_str(), &iv);
        moved.node->setName(moved.path.c_str(), movedCName.c_str(), iv, forward);
    }
    return node;
}

int DirNode::rename(const char* fromPlaintext, const char* toPlaintext) {
    Lock lock(mutex_);
    std::string fromCName = rootDir_ + naming_->encodePath(fromPlaintext);
    std::string toCName = rootDir_ + naming_->encodePath(toPlaintext);
    rAssert(!fromCName.empty());
    rAssert(!toCName.empty());
    rInfo("rename %s -> %s", fromCName.c_str(), toCName.c_str());

    std::shared_ptr<FileNode> toNode = findOrCreate(toPlaintext);
    std::shared_ptr<RenameOp> renameOp;
    // With chained IVs the names below a folder depend on its name, so its contents are re-encoded
    // and renamed before the folder itself moves.
    if (naming_->getChainedNameIV() && isDirectory(fromCName)) {
        renameOp = renameChainedContents(fromPlaintext, toPlaintext);
        if (!renameOp) return -EACCES;
    }

    int result = 0;
    try {
        struct stat st;
        // The source's times are read before anything changes, so they can be put back on the
        // renamed entry.
        bool preserveTimes = lstat(fromCName.c_str(), &st) == 0;
        // The node moves before the stored file does, so a file open under the old name already
        // follows the new one when the stored rename lands.
        renameNode(fromPlaintext, toPlaintext, true);
        // Metadata kept for the destination name is cleared first, so what the renamed entry ends
        // up with is not left over from a replaced target.
        deleteDirectoryMetaData(toCName);
        if (::rename(fromCName.c_str(), toCName.c_str()) == -1) {
            result = -errno;
            // On failure the node goes back to its old name, and any chained re-encoding below a
            // folder is undone, leaving the nodes matching the stored tree again.
            renameNode(toPlaintext, fromPlaintext, false);
            if (renameOp) renameOp->undo();
        } else if (preserveTimes) {
            restoreTimes(toCName, st);
        }
    } catch (const rlog::Error& err) {
        rWarning("%s", err.message());
        // An error thrown on the way becomes the errno of the moment, or EIO when errno is 0.
        result = errno ? -errno : -EIO;
    }
    if (result != 0) rInfo("rename failed: %s", strerror(-result));
    return result;
}

}  // namespace tvlfs
