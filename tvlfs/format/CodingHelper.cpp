#include "CodingHelper.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

namespace tvlfs {

namespace {

// Blocks taken at a time: small enough that both threads finish together, large enough that
// taking them costs nothing next to coding them.
constexpr int64_t kChunkBlocks = 16;

}  // namespace

// One shared run. Both threads take chunks in increasing order, so when a block fails every
// block before it has been coded by one of them and the earliest failure is the one reported.
struct CodingHelper::Run {
    Run(int64_t blockCount, const BlockCoder& blockCoder)
        : blocks(blockCount), coder(blockCoder), firstFailed(blockCount) {}

    void work(bool onHelper) {
        for (;;) {
            const int64_t start = nextBlock.fetch_add(kChunkBlocks);
            if (start >= std::min(blocks, firstFailed.load())) return;
            const int64_t end = std::min(start + kChunkBlocks, blocks);
            for (int64_t block = start; block < end; ++block) {
                try {
                    if (coder(block, onHelper)) continue;
                    fail(block, nullptr);
                } catch (...) {
                    fail(block, std::current_exception());
                }
                return;
            }
        }
    }

    void fail(int64_t block, std::exception_ptr error) {
        Lock lock(failureMutex);
        if (block >= firstFailed.load()) return;
        firstFailed.store(block);
        firstError = std::move(error);
    }

    const int64_t blocks;
    const BlockCoder& coder;
    std::atomic<int64_t> nextBlock{0};
    std::atomic<int64_t> firstFailed;
    // Lock order: innermost; guards firstError and the lowering of firstFailed.
    Mutex failureMutex;
    std::exception_ptr firstError;
};

int64_t CodingHelper::code(int64_t blocks, const BlockCoder& coder) {
    Run run(blocks, coder);
    const bool shared = post(run);
    run.work(false);
    if (shared) withdraw(run);
    if (run.firstError) std::rethrow_exception(run.firstError);
    return run.firstFailed.load();
}

bool CodingHelper::post(Run& run) {
    {
        Lock lock(mutex_);
        if (waiting_ != nullptr || running_ != nullptr) return false;
        if (!thread_.joinable()) {
            try {
                thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
            } catch (const std::system_error&) {
                // Without a second thread the caller codes the whole run, as on one core.
                return false;
            }
        }
        waiting_ = &run;
    }
    posted_.notify_one();
    return true;
}

void CodingHelper::withdraw(Run& run) {
    std::unique_lock<Mutex> lock(mutex_);
    if (waiting_ == &run) {
        waiting_ = nullptr;
        return;
    }
    released_.wait(lock, [&] { return running_ != &run; });
}

void CodingHelper::serve(std::stop_token stop) {
    // Named so that it can be told apart from the volume's request threads in top and perf.
    pthread_setname_np(pthread_self(), "tvlfs coding");
    std::unique_lock<Mutex> lock(mutex_);
    while (posted_.wait(lock, stop, [this] { return waiting_ != nullptr; })) {
        Run* run = std::exchange(waiting_, nullptr);
        running_ = run;
        lock.unlock();
        run->work(true);
        lock.lock();
        running_ = nullptr;
        released_.notify_all();
    }
}

}  // namespace tvlfs
