#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "Mutex.h"

namespace tvlfs {

// A persistent thread that codes part of a large request while the thread that made the
// request codes the rest, so that one request uses both cores. A volume keeps one; its thread
// starts with the first request it shares and is joined when the helper goes.
class CodingHelper {
public:
    // Codes one block of a run, given its index in the run and whether the helper's thread
    // runs the call (that thread must use its own cipher contexts). False when the block failed.
    using BlockCoder = std::function<bool(int64_t block, bool onHelper)>;

    CodingHelper() = default;
    CodingHelper(const CodingHelper&) = delete;
    CodingHelper& operator=(const CodingHelper&) = delete;

    // Codes blocks [0, blocks) on the calling thread and, when it is free, the helper's. Returns
    // the index of the first block that failed, or blocks; an exception from the first failed
    // block is thrown again here, as if the caller had coded every block itself.
    int64_t code(int64_t blocks, const BlockCoder& coder);

private:
    struct Run;
    // Hands run to the helper's thread; false when that thread is busy or cannot start.
    bool post(Run& run);
    // Returns once the helper's thread holds run no more.
    void withdraw(Run& run);
    void serve(std::stop_token stop);

    // Lock order: last; nothing is taken inside, and no block is coded while it is held.
    Mutex mutex_;
    std::condition_variable_any posted_;
    std::condition_variable released_;
    Run* waiting_ = nullptr;
    Run* running_ = nullptr;
    // Declared last: stopped and joined before the members it uses go.
    std::jthread thread_;
};

}  // namespace tvlfs
