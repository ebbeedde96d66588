/*
 * Declares the vol_ handlers that volumeOperations places into a libfuse 3 operations table. The
 * handlers reach the mounted volume through the VolumeContext that fuse_new received as private
 * data. vol_init runs once per mount, before any request, and returns that same context.
 * vol_destroy only clears the context's running flag.
 */
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>

namespace tvlfs {

// The handler table the mounted volume hands to libfuse; private data is the VolumeContext.
fuse_operations volumeOperations();

int vol_getattr(const char* path, struct stat* stbuf, fuse_file_info* fi);
// Fills buf with a NUL-terminated target of at most size - 1 bytes, so a longer target is cut
// short, and returns 0.
int vol_readlink(const char* path, char* buf, size_t size);
int vol_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                fuse_file_info* fi, fuse_readdir_flags flags);
int vol_mknod(const char* path, mode_t mode, dev_t rdev);
int vol_mkdir(const char* path, mode_t mode);
int vol_unlink(const char* path);
int vol_rmdir(const char* path);
int vol_symlink(const char* target, const char* linkPath);
// flags are the renameat2 flags; any non-zero value is rejected with EINVAL before the root is
// touched.
int vol_rename(const char* from, const char* to, unsigned int flags);
int vol_link(const char* from, const char* to);
int vol_chmod(const char* path, mode_t mode, fuse_file_info* fi);
int vol_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi);
int vol_truncate(const char* path, off_t size, fuse_file_info* fi);
int vol_utimens(const char* path, const struct timespec ts[2], fuse_file_info* fi);
int vol_open(const char* path, fuse_file_info* fi);
int vol_create(const char* path, mode_t mode, fuse_file_info* fi);
int vol_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi);
int vol_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi);
int vol_statfs(const char* path, struct statvfs* st);
int vol_flush(const char* path, fuse_file_info* fi);
int vol_release(const char* path, fuse_file_info* fi);
int vol_fsync(const char* path, int datasync, fuse_file_info* fi);
int vol_fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi);
int vol_setxattr(const char* path, const char* name, const char* value, size_t size, int flags);
int vol_getxattr(const char* path, const char* name, char* value, size_t size);
int vol_listxattr(const char* path, char* list, size_t size);
int vol_removexattr(const char* path, const char* name);
// Its return value becomes the private data that requestContext reads on every later request and
// that vol_destroy receives.
void* vol_init(fuse_conn_info* conn, fuse_config* cfg);
void vol_destroy(void* privateData);

}  // namespace tvlfs
