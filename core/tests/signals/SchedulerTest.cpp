#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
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

TEST(Scheduler, SkipsWorkDisposedBeforeItStarts) {
    bool ran = false;
    bool later = false;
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
        if (currentQueueLabel() == "com.tolvarin.test.timer") ++ticks;
    });
    EXPECT_TRUE(runEventsUntil([&] { return ticks >= 2; }));
    timer.dispose();
}

}  // namespace
}  // namespace tolvarin::core
