/*
 * Checks the scheduling layer. BackgroundSerialQueue runs work in order on its own labelled thread
 * and, once destroyed, has freed that thread's OpenSSL state. The main-thread scheduler never runs
 * work inline and skips work that was disposed. interval ticks on its scheduler until disposed.
 * Results are read on the main thread through runEventsUntil and runEventsFor.
 */
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QThread>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "signals/BackgroundSerialQueue.h"
#include "signals/QueueLabel.h"
#include "signals/Timer.h"
#include "support/EventLoop.h"

namespace tolvarin::core {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;

TEST(BackgroundSerialQueue, RunsWorkInOrderOnItsOwnLabelledThread) {
    BackgroundSerialQueue queue("com.tolvarin.test.queue");
    std::mutex mutex;
    std::vector<int> order;
    QString label;
    std::atomic<bool> offMain = false;
    std::atomic<int> done = 0;
    QThread* main = QThread::currentThread();
    for (int n = 0; n < 20; ++n) {
        // Each job runs on the queue's thread, so the shared vector and label are written under
        // the mutex. done is atomic because the main thread polls it.
        queue.scheduler().schedule([&, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
            label = currentQueueLabel();
            offMain = QThread::currentThread() != main;
            ++done;
        });
    }
    ASSERT_TRUE(runEventsUntil([&] { return done == 20; }));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(label, "com.tolvarin.test.queue");
    EXPECT_TRUE(offMain);
}

// Blocks OpenSSL holds, counted through its allocation hooks.
std::atomic<long> liveOpenSslBlocks = 0;

// Counts only blocks actually allocated, so a failed malloc changes nothing.
void* countedMalloc(std::size_t size, const char*, int) {
    void* block = std::malloc(size);
    if (block != nullptr) ++liveOpenSslBlocks;
    return block;
}
// OpenSSL turns reallocations of nothing or to nothing into its malloc and free.
void* countedRealloc(void* block, std::size_t size, const char*, int) {
    // A moved block is still one live block, so the count is left as it is.
    return std::realloc(block, size);
}
void countedFree(void* block, const char*, int) {
    // Freeing null is not counted, matching malloc's count of non-null blocks only.
    if (block != nullptr) --liveOpenSslBlocks;
    std::free(block);
}

// Work on a queue may encrypt, and OpenSSL keeps a random generator per thread. The queue's
// thread must have given it back once the queue is gone: later, it races the process's exit.
TEST(BackgroundSerialQueue, HasReleasedItsThreadsOpenSslStateWhenItIsGone) {
    if (CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) != 1)
        GTEST_SKIP() << "OpenSSL allocated before this test could count";
    unsigned char bytes[16];
    ASSERT_EQ(RAND_bytes(bytes, sizeof bytes), 1);  // OpenSSL's shared state, on this thread
    // The baseline already includes the main thread's OpenSSL state, so only the queue thread's
    // blocks can change the count.
    const long before = liveOpenSslBlocks;
    {
        BackgroundSerialQueue queue("com.tolvarin.test.random");
        std::atomic<int> drawn = 0;
        // drawn stays 0 until the job runs, then becomes 1 on success or -1 on failure.
        queue.scheduler().schedule([&] { drawn = RAND_bytes(bytes, sizeof bytes) == 1 ? 1 : -1; });
        ASSERT_TRUE(runEventsUntil([&] { return drawn != 0; }));
        ASSERT_EQ(drawn, 1);
        // While the queue lives, its thread holds blocks of its own.
        ASSERT_GT(liveOpenSslBlocks, before);
    }
    EXPECT_EQ(liveOpenSslBlocks, before);
}

TEST(Scheduler, SkipsWorkDisposedBeforeItStarts) {
    bool ran = false;
    bool later = false;
    // Disposed straight away, before the main loop reaches it. later is scheduled after it, so
    // once later has run the loop has passed the disposed work.
    mainThreadScheduler().schedule([&ran] { ran = true; }).dispose();
    mainThreadScheduler().schedule([&later] { later = true; });
    EXPECT_FALSE(later);  // never inline, even on its own thread
    ASSERT_TRUE(runEventsUntil([&] { return later; }));
    EXPECT_FALSE(ran);
}

TEST(Scheduler, MainThreadLabelIsTheMainQueue) {
    EXPECT_EQ(currentQueueLabel(), QString::fromLatin1(kMainQueueLabel));
    EXPECT_TRUE(mainThreadScheduler().isCurrent());
}

TEST(Interval, TicksOnTheSchedulersThreadUntilDisposed) {
    int ticks = 0;
    bool onMain = true;
    QThread* main = QThread::currentThread();
    // 5 ms period; after disposal, the 30 ms wait of six periods must add no tick.
    Disposable timer = interval(5ms, 0ms, mainThreadScheduler()).subscribe([&](const QDateTime&) {
        ++ticks;
        onMain = onMain && QThread::currentThread() == main;
    });
    ASSERT_TRUE(runEventsUntil([&] { return ticks >= 3; }));
    timer.dispose();
    const int atDisposal = ticks;
    testing::runEventsFor(30ms);
    EXPECT_EQ(ticks, atDisposal);
    EXPECT_TRUE(onMain);
}

TEST(Interval, RunsOnABackgroundQueue) {
    BackgroundSerialQueue queue("com.tolvarin.test.timer");
    std::atomic<int> ticks = 0;
    Disposable timer = interval(5ms, 2ms, queue.scheduler()).subscribe([&](const QDateTime&) {
        // Only ticks on the queue's labelled thread are counted.
        if (currentQueueLabel() == "com.tolvarin.test.timer") ++ticks;
    });
    EXPECT_TRUE(runEventsUntil([&] { return ticks >= 2; }));
    timer.dispose();
}

}  // namespace
}  // namespace tolvarin::core
