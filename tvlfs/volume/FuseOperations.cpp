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
    cfg->direct_io = 1;
    // A blocked process and everyone else see different sizes and bytes of one file, so
    // the kernel may cache neither data nor attributes.
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    ctx->mount.running = true;
    return ctx;
}

void vol_destroy(void* privateData) {
    static_cast<VolumeContext*>(privateData)->mount.running = false;
}

}  // namespace tvlfs
