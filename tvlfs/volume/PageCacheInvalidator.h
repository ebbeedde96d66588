#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct fuse;

namespace tvlfs {

// Tells the kernel to drop the cached pages and attributes of files whose stored bytes one
// view changed behind the other's back. It runs on a thread of its own: the kernel may hold
// locks of the very request being answered (the inode of a truncation that holds back
// write-back of dirty pages), so a notification sent from inside that request's handler
// could wait forever. The handler waits a short while for it, so that the change is
// normally visible when its call returns, and then answers anyway.
class PageCacheInvalidator {
public:
    explicit PageCacheInvalidator(struct fuse* instance);
    // Sends what is still queued, then stops.
    ~PageCacheInvalidator();
    PageCacheInvalidator(const PageCacheInvalidator&) = delete;
    PageCacheInvalidator& operator=(const PageCacheInvalidator&) = delete;

    // path is the plaintext path under the mount point, starting with "/". Returns once the
    // kernel dropped what it held, or after maxWait.
    void invalidate(const std::string& path, std::chrono::milliseconds maxWait);

private:
    struct Pending {
        std::string path;
        uint64_t ticket;
    };
    void run();

    struct fuse* instance_;
    // Lock order: on its own; no volume mutex is held with it.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Pending> pending_;
    uint64_t issued_ = 0;
    uint64_t completed_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tvlfs
