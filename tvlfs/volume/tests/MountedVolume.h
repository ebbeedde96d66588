#pragma once

#include <functional>
#include <string>

#include "TempDir.h"
#include "tvlfs.h"

namespace tvlfs {

namespace volume_test {

// The key texts a volume is mounted with.
struct VolumeKeys {
    std::string userKey;
    std::string shareKey;
    std::string shareKeyId;
    std::string ownerId;
    std::string ownerName;

    static VolumeKeys random();
};

// A volume mounted over a fresh root folder in a temp folder; always unmounted and cleaned
// up when the object goes, also when the test fails.
class MountedVolume {
public:
    explicit MountedVolume(const VolumeKeys& keys = VolumeKeys::random(),
                           tvlfs_cb* callbacks = nullptr, const std::string& rootDir = "");
    ~MountedVolume();
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;

    const std::string& root() const { return rootDir_; }
    const std::string& mountPoint() const { return mountPoint_; }
    // A path under the mount point, and the stored file behind it.
    std::string at(const std::string& name) const { return mountPoint_ + "/" + name; }
    std::string stored(const std::string& name) const { return rootDir_ + "/" + name; }
    const VolumeKeys& keys() const { return keys_; }

    // The mount that listing /proc/self/mountinfo shows for the mount point right now.
    bool isMounted() const;
    // Waits until the volume is mounted again after someone else unmounted it.
    bool waitUntilMounted(int seconds = 20) const;

private:
    TempDir dir_;
    VolumeKeys keys_;
    std::string rootDir_;
    std::string mountPoint_;
};

// Mounts made while it lives use the page cache or not; the default returns when it goes.
class PageCacheSetting {
public:
    explicit PageCacheSetting(bool on) { tvlfs_use_page_cache(on ? 1 : 0); }
    ~PageCacheSetting() { tvlfs_use_page_cache(1); }
    PageCacheSetting(const PageCacheSetting&) = delete;
    PageCacheSetting& operator=(const PageCacheSetting&) = delete;
};

// An open descriptor, closed when the object goes, so that a failed test never leaves the
// volume busy.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, returning close's result.
    int close();

private:
    int fd_;
};

// The kernel sends releases after close has returned: waits up to a few seconds for a
// condition that follows from one.
bool eventually(const std::function<bool()>& condition);

bool isFuseMount(const std::string& mountPoint);
// Runs fusermount3 -u (or -uz when lazy) on the mount point.
int fusermountUnmount(const std::string& mountPoint, bool lazy);

// Runs a shell command, returning its exit status and, when given, its combined output.
int shell(const std::string& command, std::string* output = nullptr);
std::string quoted(const std::string& text);

}  // namespace volume_test

}  // namespace tvlfs
