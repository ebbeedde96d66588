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
#include "ProcessPolicy.h"
#include "VolumeContext.h"

namespace tvlfs {

namespace {

VolumeContext::Placeholder* placeholderOf(const fuse_file_info* fi) {
    return reinterpret_cast<VolumeContext::Placeholder*>(fi->fh);
}

bool writesOnly(const fuse_file_info* fi) {
    return fi != nullptr && (fi->flags & O_ACCMODE) == O_WRONLY;
}

// The cloud client's opens bypass the page cache, which holds plaintext for everyone else.
// So do write-only opens, which cannot map the file: through the cache every write() would cost
// a second round trip (the kernel asks for security.capability), and a file streamed out would
// sit in memory twice, as plaintext pages and as stored pages.
void settleView(VolumeContext::Placeholder& placeholder, fuse_file_info* fi) {
    placeholder.blockedView = isBlockedProcess();
    if (placeholder.blockedView || writesOnly(fi)) fi->direct_io = 1;
}

// With the page cache a read or write keeps the view of its open: the kernel sends page-cache
// fills and write-backs with whatever process (or none) happens to cause them.
bool servesStoredBytes(const VolumeContext& ctx, const fuse_file_info* fi) {
    if (!ctx.usesPageCache()) return isBlockedProcess();
    return fi != nullptr && fi->fh != 0 && placeholderOf(fi)->blockedView;
}

// A read through a direct-I/O open that carries no lock owner is the kernel filling its page
// cache (a private mapping, read-ahead advice). Stored bytes there would reach every
// ordinary reader, plaintext would reach the cloud client: neither may be cached.
bool fillsPageCacheForTheCloudClient(const VolumeContext& ctx, const fuse_file_info* fi) {
    return ctx.usesPageCache() && servesStoredBytes(ctx, fi) && fi->lock_owner == 0;
}

// The kernel places appends at the size it holds, which with the page cache is the plaintext
// size ordinary processes see rather than the stored one.
bool appendsToStoredBytes(const VolumeContext& ctx, const fuse_file_info* fi) {
    return ctx.usesPageCache() && servesStoredBytes(ctx, fi) && (fi->flags & O_APPEND) != 0;
}

// With the page cache a write-only open's bytes bypass it. Only other opens can hold pages of
// the file (each open drops what was cached before it, a mapping keeps its open until unmapped),
// and a reader may fill them again between the kernel's own drop and this write.
bool leavesOthersPagesStale(const VolumeContext& ctx, const fuse_file_info* fi) {
    return ctx.usesPageCache() && writesOnly(fi) && fi->fh != 0 &&
           ctx.hasOtherOpens(placeholderOf(fi));
}

}  // namespace

int vol_open(const char* path, fuse_file_info* fi) {
    return withRoot("open", [&](DirNode& root) {
        int res = -EIO;
        VolumeContext::Placeholder* placeholder = root.openForHandle(path, fi->flags, &res);
        if (placeholder == nullptr) return res;
        fi->fh = reinterpret_cast<uint64_t>(placeholder);
        settleView(*placeholder, fi);
        if ((fi->flags & O_TRUNC) != 0) invalidateAfterRawChange(path);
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
        settleView(*placeholder, fi);
        if ((fi->flags & O_TRUNC) != 0) invalidateAfterRawChange(path);
        rInfo("vol_create for %s, flags %i", placeholder->node->cipherName().c_str(), fi->flags);
        return 0;
    });
}

int vol_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return runGuarded("read", -EIO, [&] {
        VolumeContext* ctx = requestContext();
        if (fillsPageCacheForTheCloudClient(*ctx, fi)) {
            rWarning("refused to cache the stored bytes of %s", pathText(path));
            return -EIO;
        }
        const bool storedBytes = servesStoredBytes(*ctx, fi);
        int res = withFileNode("read", path, fi, [&](FileNode& node) {
            ssize_t count = node.read(offset, reinterpret_cast<unsigned char*>(buf),
                                      static_cast<int>(size), storedBytes);
            // A block that fails to decode reports -1, which is no errno of a read.
            return count == -1 ? -EIO : static_cast<int>(count);
        });
        if (res == -EIO && path != nullptr && strstr(path, ".DS_Store") == nullptr &&
            ctx->mount.notify)
            ctx->mount.notify(lastPathElement(path).c_str(), "File could not be decrypted");
        return res;
    });
}

int vol_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return runGuarded("write", -EIO, [&] {
        VolumeContext* ctx = requestContext();
        const bool storedBytes = servesStoredBytes(*ctx, fi);
        int res = withFileNode("write", path, fi, [&](FileNode& node) {
            // The block layer codes the caller's bytes in place; this buffer is ours until we
            // return. A failed write tells why through errno (ENOSPC, EFBIG ...).
            auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(buf));
            errno = 0;
            bool written = false;
            if (fi != nullptr && fi->writepage)
                written = node.writeBack(offset, data, static_cast<int>(size));
            else if (appendsToStoredBytes(*ctx, fi))
                written = node.append(data, static_cast<int>(size), true);
            else
                written = node.write(offset, data, static_cast<int>(size), storedBytes);
            return written ? static_cast<int>(size) : lastErrorCode();
        });
        if (storedBytes || leavesOthersPagesStale(*ctx, fi)) ctx->invalidateCachedFile(path);
        return res;
    });
}

int vol_flush(const char* path, fuse_file_info* fi) {
    bool storedCopyFlushed = false;
    int res = withFileNode("flush", path, fi,
                           [&](FileNode& node) { return node.flush(&storedCopyFlushed); });
    // The kernel caches the stored bytes the copy wrote as the file's plaintext.
    if (storedCopyFlushed)
        runGuarded("invalidate", [&] { requestContext()->invalidateCachedFile(path); });
    return res;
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
    int res = withFileNode("fallocate", path, fi,
                           [&](FileNode& node) { return node.allocate(mode, offset, length); });
    invalidateAfterRawChange(path);
    return res;
}

}  // namespace tvlfs
