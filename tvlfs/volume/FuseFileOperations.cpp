// Open-file handlers: open, read, write, flush, sync, allocation and release.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Assert.h"
#include "DirNode.h"
#include "EntryGuard.h"
#include "FileNode.h"
#include "FileUtils.h"
#include "FuseOperations.h"
#include "FuseSupport.h"
#include "VolumeContext.h"

namespace tvlfs {

namespace {

VolumeContext::Placeholder* placeholderOf(const fuse_file_info* fi) {
    return reinterpret_cast<VolumeContext::Placeholder*>(fi->fh);
}

}  // namespace

int vol_open(const char* path, fuse_file_info* fi) {
    return withRoot("open", [&](DirNode& root) {
        int res = -EIO;
        VolumeContext::Placeholder* placeholder = root.openForHandle(path, fi->flags, &res);
        if (placeholder == nullptr) return res;
        fi->fh = reinterpret_cast<uint64_t>(placeholder);
        rInfo("vol_open for %s, flags %i", placeholder->node->cipherName().c_str(), fi->flags);
        rDebug("%s for %s: fh %d", "vol_open", path, static_cast<int>(fi->fh));
        return 0;
    });
}

int vol_create(const char* path, mode_t mode, fuse_file_info* fi) {
    return withRoot("create", [&](DirNode& root) {
        int res = -EIO;
        VolumeContext::Placeholder* placeholder = root.createForHandle(path, mode, fi->flags, &res);
        if (placeholder == nullptr) return res;
        fi->fh = reinterpret_cast<uint64_t>(placeholder);
        rInfo("vol_create for %s, flags %i", placeholder->node->cipherName().c_str(), fi->flags);
        return 0;
    });
}

int vol_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return runGuarded("read", -EIO, [&] {
        int res = withFileNode("read", path, fi, [&](FileNode& node) {
            ssize_t count =
                node.read(offset, reinterpret_cast<unsigned char*>(buf), static_cast<int>(size));
            // A block that fails to decode reports -1, which is no errno of a read.
            return count == -1 ? -EIO : static_cast<int>(count);
        });
        VolumeContext* ctx = requestContext();
        if (res == -EIO && path != nullptr && strstr(path, ".DS_Store") == nullptr &&
            ctx->mount.notify)
            ctx->mount.notify(lastPathElement(path).c_str(), "File could not be decrypted");
        return res;
    });
}

int vol_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return withFileNode("write", path, fi, [&](FileNode& node) {
        // The block layer codes the caller's bytes in place; this buffer is ours until we return.
        // A failed write tells why through errno (ENOSPC, EFBIG ...).
        errno = 0;
        bool written = node.write(offset, reinterpret_cast<unsigned char*>(const_cast<char*>(buf)),
                                  static_cast<int>(size));
        return written ? static_cast<int>(size) : lastErrorCode();
    });
}

int vol_flush(const char* path, fuse_file_info* fi) {
    return withFileNode("flush", path, fi, [](FileNode& node) {
        int fd = node.open(O_RDONLY);
        if (fd < 0) return fd;
        int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (duplicate == -1) return -errno;
        return close(duplicate) == -1 ? -errno : 0;
    });
}

int vol_release(const char* path, fuse_file_info* fi) {
    return runGuarded("release", -EIO, [&] {
        rInfo("%s: Erasing FileNode %s", "vol_release", pathText(path));
        requestContext()->eraseNode(placeholderOf(fi));
        return 0;
    });
}

int vol_fsync(const char* path, int datasync, fuse_file_info* fi) {
    return withFileNode("fsync", path, fi,
                        [&](FileNode& node) { return node.sync(datasync != 0); });
}

int vol_fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    return withFileNode("fallocate", path, fi,
                        [&](FileNode& node) { return node.allocate(mode, offset, length); });
}

}  // namespace tvlfs
