#include "FuseOperations.h"

#include "VolumeContext.h"

namespace tvlfs {

namespace {

constexpr unsigned kLargestRequest = 1 << 20;

}  // namespace

fuse_operations volumeOperations() {
    fuse_operations ops{};
    ops.getattr = vol_getattr;
    ops.readlink = vol_readlink;
    ops.mknod = vol_mknod;
    ops.mkdir = vol_mkdir;
    ops.unlink = vol_unlink;
    ops.rmdir = vol_rmdir;
    ops.symlink = vol_symlink;
    ops.rename = vol_rename;
    ops.link = vol_link;
    ops.chmod = vol_chmod;
    ops.chown = vol_chown;
    ops.truncate = vol_truncate;
    ops.open = vol_open;
    ops.create = vol_create;
    ops.read = vol_read;
    ops.write = vol_write;
    ops.statfs = vol_statfs;
    ops.flush = vol_flush;
    ops.release = vol_release;
    ops.fsync = vol_fsync;
    ops.setxattr = vol_setxattr;
    ops.getxattr = vol_getxattr;
    ops.listxattr = vol_listxattr;
    ops.removexattr = vol_removexattr;
    ops.readdir = vol_readdir;
    ops.init = vol_init;
    ops.destroy = vol_destroy;
    ops.utimens = vol_utimens;
    ops.fallocate = vol_fallocate;
    return ops;
}

void* vol_init(fuse_conn_info* conn, fuse_config* cfg) {
    auto* ctx = static_cast<VolumeContext*>(fuse_get_context()->private_data);
    // Opens with O_TRUNC arrive here whole; FileNode::open empties the file under its lock.
    conn->want |= FUSE_CAP_ASYNC_READ | (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC);
    // Large requests (reads follow the same page limit) reach the block layer whole.
    conn->max_write = kLargestRequest;
    cfg->use_ino = 1;
    // A blocked process and everyone else see different sizes of one file, and one timeout
    // serves every reply, so the kernel asks for attributes each time; names (libfuse's
    // 1 s entry timeout) mean the same to both views.
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    if (ctx->usesPageCache()) {
        // vol_open gives the cloud client's opens direct I/O; everyone else's use the page
        // cache, kept across opens while the file's size and time stay as they were.
        cfg->auto_cache = 1;
        // The volume says itself when the cloud client changed a file, so a cached read needs
        // no round trip to compare modification times.
        conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
        // Write-back caching would send writes from kernel threads with no caller to tell the
        // views apart, and would let the kernel, not the volume, decide the file's size.
        conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
        ctx->startCacheInvalidation(fuse_get_context()->fuse);
    } else {
        // Without per-open direct I/O the kernel may cache no data either.
        cfg->direct_io = 1;
    }
    ctx->mount.running = true;
    return ctx;
}

void vol_destroy(void* privateData) {
    static_cast<VolumeContext*>(privateData)->mount.running = false;
}

}  // namespace tvlfs
