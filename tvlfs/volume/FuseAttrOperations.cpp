// Attribute handlers: stat, mode, owner, size, times and the volume's statistics.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Assert.h"
#include "DirNode.h"
#include "FileNode.h"
#include "FuseOperations.h"
#include "FuseSupport.h"
#include "ProcessPolicy.h"
#include "VolumeContext.h"

namespace tvlfs {

namespace {

// A link's size is the length of the target the volume shows, not of the stored text.
int showPlainLinkSize(DirNode& root, const std::string& cipherName, struct stat* stbuf) {
    std::vector<char> buffer(static_cast<std::size_t>(stbuf->st_size) + 1);
    ssize_t length = readlink(cipherName.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return -errno;
    std::string target =
        plainLinkTarget(root, std::string(buffer.data(), static_cast<std::size_t>(length)));
    if (!target.empty()) stbuf->st_size = static_cast<off_t>(target.size());
    return 0;
}

// The kernel keeps one size per file, bounding the page-cache reads of ordinary processes; a
// stored size there lets them read zeros past the plaintext's end. Telling the kernel its
// attributes are stale before the cloud client's answer arrives makes it pass the answer to
// the caller without keeping it. A lookup of the end of an open file of the cloud client's
// own (lseek to the end, the one query that carries its handle) must land.
void keepStoredSizeFromTheCache(const char* path, const fuse_file_info* fi, bool blockedCaller) {
    VolumeContext* ctx = requestContext();
    if (blockedCaller && ctx->usesPageCache() && (fi == nullptr || fi->fh == 0))
        ctx->invalidateCachedFile(path);
}

}  // namespace

int vol_getattr(const char* path, struct stat* stbuf, fuse_file_info* fi) {
    return withRoot("getattr", [&](DirNode& root) {
        const bool blocked = isBlockedProcess();
        std::string cipherName;
        int res = 0;
        if (fi != nullptr && fi->fh != 0) {
            res = withFileNode("getattr", path, fi, [&](FileNode& node) {
                cipherName = node.cipherName();
                return node.getAttr(stbuf, blocked);
            });
        } else {
            if (path == nullptr) return -ESTALE;
            cipherName = root.cipherPath(path);
            res = root.getAttr(path, stbuf, blocked);
        }
        if (res == 0 && S_ISLNK(stbuf->st_mode)) return showPlainLinkSize(root, cipherName, stbuf);
        if (res == 0 && S_ISREG(stbuf->st_mode)) keepStoredSizeFromTheCache(path, fi, blocked);
        return res;
    });
}

int vol_chmod(const char* path, mode_t mode, fuse_file_info*) {
    return withCipherPath("chmod", path,
                          [&](const std::string& cyName) { return chmod(cyName.c_str(), mode); });
}

int vol_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    return withCipherPath(
        "chown", path, [&](const std::string& cyName) { return lchown(cyName.c_str(), uid, gid); });
}

int vol_truncate(const char* path, off_t size, fuse_file_info* fi) {
    int res =
        withFileNode("truncate", path, fi, [&](FileNode& node) { return node.truncate(size); });
    invalidateAfterRawChange(path);
    return res;
}

// utimensat keeps nanoseconds and honours UTIME_NOW and UTIME_OMIT (touch -a, touch -m).
int vol_utimens(const char* path, const struct timespec ts[2], fuse_file_info*) {
    return withCipherPath("utimens", path, [&](const std::string& cyName) {
        return utimensat(AT_FDCWD, cyName.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    });
}

int vol_statfs(const char*, struct statvfs* st) {
    return withRoot("statfs", [&](DirNode& root) {
        rAssert(st != nullptr);
        std::string cyName = root.rootDirectory();
        rInfo("doing statfs of %s", cyName.c_str());
        if (statvfs(cyName.c_str(), st) != 0) return -errno;
        st->f_namemax = root.maxNameLength(st->f_namemax);
        return 0;
    });
}

}  // namespace tvlfs
