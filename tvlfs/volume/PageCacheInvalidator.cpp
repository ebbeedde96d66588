// Runs one worker thread, started in the constructor, that takes queued paths in order and sends a
// FUSE path invalidation for each. Callers and the worker share a mutex-guarded queue and two
// counters: each new path takes the next ticket from issued_, and the worker stores the last
// ticket it finished in completed_. A caller waits on done_ until completed_ reaches its ticket or
// maxWait runs out. The destructor sets stopping_ and joins, and the worker empties the queue
// before it returns.
#define FUSE_USE_VERSION 31
#include "PageCacheInvalidator.h"

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Assert.h"

namespace tvlfs {

PageCacheInvalidator::PageCacheInvalidator(struct fuse* instance)
    : instance_(instance), thread_([this] { run(); }) {}

PageCacheInvalidator::~PageCacheInvalidator() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void PageCacheInvalidator::invalidate(const std::string& path, std::chrono::milliseconds maxWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // One notification not yet sent covers every change made before it.
    auto queued = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& entry) { return entry.path == path; });
    uint64_t ticket = queued != pending_.end() ? queued->ticket : ++issued_;
    if (queued == pending_.end()) {
        pending_.push_back({path, ticket});
        wake_.notify_one();
    }
    done_.wait_for(lock, maxWait, [&] { return completed_ >= ticket; });
}

void PageCacheInvalidator::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        // ENOENT: the kernel holds nothing of the file, so nothing is stale.
        int result = fuse_invalidate_path(instance_, next.path.c_str());
        if (result != 0 && result != -ENOENT)
            rDebug("invalidating %s: %s", next.path.c_str(), strerror(-result));
        lock.lock();
        // Tickets leave the queue in rising order, so reaching this ticket means every earlier one
        // is done too.
        completed_ = next.ticket;
        done_.notify_all();
    }
}

}  // namespace tvlfs
