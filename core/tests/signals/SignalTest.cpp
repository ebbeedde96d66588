/*
 * Checks Signal. Cold signals rerun their work for each subscription, an ending is delivered once,
 * and disposal cancels work and stops delivery. The operators map, filter, distinctUntilChanged,
 * startWith, take, flattenMap, then, catchError and deliverOn behave as traced below. Values,
 * errors and completion are read through a Recorder, and thread moves are checked on the main
 * thread with runEventsUntil.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>

#include "signals/BackgroundSerialQueue.h"
#include "signals/Signal.h"
#include "signals/Subject.h"
#include "support/EventLoop.h"
#include "support/Recorder.h"

namespace tolvarin::core {
namespace {

using testing::Recorder;
using testing::runEventsUntil;

// Every failure has domain "test", so the tests compare only the code.
Error failure(int code) {
    return Error{"test", code, "failed"};
}

TEST(Signal, RunsItsWorkOnEverySubscriptionAndNotBefore) {
    int runs = 0;
    // Nothing runs at create. Each subscription reruns the block, so the first subscriber gets 1
    // and the second 2.
    auto signal = Signal<int>::create([&runs](const Subscriber<int>& subscriber) {
        ++runs;
        subscriber.sendNext(runs);
        subscriber.sendCompleted();
    });
    EXPECT_EQ(runs, 0);

    Recorder<int> first, second;
    first.subscribeTo(signal);
    second.subscribeTo(signal);

    EXPECT_EQ(first.values(), std::vector<int>{1});
    EXPECT_EQ(second.values(), std::vector<int>{2});
    EXPECT_TRUE(first.completed());
}

TEST(Signal, DeliversNothingAfterItsEndAndRunsCleanupsOnce) {
    int cleanups = 0;
    // After the error, 5 and the completion are dropped. The cleanup runs once, though the error
    // ends the subscription and dispose is then called as well.
    auto signal = Signal<int>::create([&cleanups](const Subscriber<int>& subscriber) {
        subscriber.subscription().add([&cleanups] { ++cleanups; });
        subscriber.sendError(failure(1));
        subscriber.sendNext(5);
        subscriber.sendCompleted();
    });
    Recorder<int> recorder;
    Disposable subscription = recorder.subscribeTo(signal);
    subscription.dispose();

    EXPECT_TRUE(recorder.values().empty());
    EXPECT_FALSE(recorder.completed());
    ASSERT_TRUE(recorder.error());
    EXPECT_EQ(recorder.error()->code, 1);
    EXPECT_EQ(cleanups, 1);
}

TEST(Signal, DisposingCancelsTheWorkAndStopsDelivery) {
    Subject<int> source;
    bool cancelled = false;
    auto signal = Signal<int>::create([&](const Subscriber<int>& subscriber) {
        // Disposing through map runs this cleanup. 1 arrives as 10, while 2 and the completion
        // come after disposal and are dropped.
        subscriber.subscription().add([&cancelled] { cancelled = true; });
        source.signal().forwardTo(subscriber,
                                  [subscriber](const int& v) { subscriber.sendNext(v); });
    });
    Recorder<int> recorder;
    Disposable subscription = recorder.subscribeTo(signal.map([](int v) { return v * 10; }));
    source.sendNext(1);
    subscription.dispose();
    source.sendNext(2);
    source.sendCompleted();

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(recorder.values(), std::vector<int>{10});
    EXPECT_FALSE(recorder.completed());
}

TEST(Signal, ScopedDisposableCancelsWhenItGoes) {
    Subject<int> source;
    Recorder<int> recorder;
    {
        // Leaving the scope disposes the subscription, so 2 is not recorded.
        ScopedDisposable subscription = recorder.subscribeTo(source.signal());
        source.sendNext(1);
    }
    source.sendNext(2);
    EXPECT_EQ(recorder.values(), std::vector<int>{1});
}

TEST(Signal, TransformsFiltersAndLimitsValues) {
    auto numbers = Signal<int>::create([](const Subscriber<int>& subscriber) {
        for (int n : {1, 2, 2, 3, 3, 3, 4})
            subscriber.sendNext(n);
        subscriber.sendCompleted();
    });
    Recorder<QString> recorder;
    // Trace: filter leaves 2,2,3,3,3,4; distinctUntilChanged gives 2,3,4; startWith 0 gives
    // 0,2,3,4; take(3) keeps 0,2,3 and completes.
    recorder.subscribeTo(numbers.filter([](int n) { return n > 1; })
                             .distinctUntilChanged()
                             .startWith(0)
                             .take(3)
                             .map([](int n) { return QString::number(n); }));
    EXPECT_EQ(recorder.values(), (std::vector<QString>{"0", "2", "3"}));
    EXPECT_TRUE(recorder.completed());
}

TEST(Signal, FlattenMapCompletesAfterTheOuterAndEveryInnerSignal) {
    Subject<int> outer;
    Subject<int> inner;
    Recorder<int> recorder;
    // Each outer value subscribes to the same inner Subject, so inner's 1 comes out as 101 and
    // 201. Completion waits for the outer and both inner subscriptions.
    recorder.subscribeTo(outer.signal().flattenMap(
        [&inner](int n) { return inner.signal().map([n](int v) { return n + v; }); }));
    outer.sendNext(100);
    outer.sendNext(200);
    outer.sendCompleted();
    EXPECT_FALSE(recorder.completed());
    inner.sendNext(1);
    inner.sendCompleted();
    EXPECT_EQ(recorder.values(), (std::vector<int>{101, 201}));
    EXPECT_TRUE(recorder.completed());
}

TEST(Signal, ThenRunsTheNextStepOnlyAfterCompletion) {
    std::vector<std::string> steps;
    auto first = Signal<int>::create([&steps](const Subscriber<int>& subscriber) {
        steps.push_back("first");
        subscriber.sendNext(1);
        subscriber.sendCompleted();
    });
    Recorder<QString> recorder;
    // The block runs only after first completes, and first's value 1 is not passed on.
    recorder.subscribeTo(first.then([&steps] {
        steps.push_back("second");
        return Signal<QString>::just("done");
    }));
    EXPECT_EQ(steps, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(recorder.values(), std::vector<QString>{"done"});

    Recorder<QString> failed;
    steps.clear();
    // On failure the block is never called, and error 7 passes through.
    failed.subscribeTo(Signal<int>::fail(failure(7)).then([&steps] {
        steps.push_back("never");
        return Signal<QString>::just("x");
    }));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(failed.error()->code, 7);
}

TEST(Signal, CatchErrorReplacesTheErrorAndSideEffectsSeeEveryEvent) {
    std::vector<std::string> seen;
    auto signal = Signal<int>::create([](const Subscriber<int>& subscriber) {
                      subscriber.sendNext(1);
                      subscriber.sendError(failure(3));
                  })
                      .doNext([&seen](int) { seen.push_back("next"); })
                      .doError([&seen](const Error&) { seen.push_back("error"); })
                      .catchError([](const Error& error) { return Signal<int>::just(error.code); })
                      .doCompleted([&seen] { seen.push_back("completed"); });
    Recorder<int> recorder;
    recorder.subscribeTo(signal);
    EXPECT_EQ(recorder.values(), (std::vector<int>{1, 3}));
    EXPECT_EQ(seen, (std::vector<std::string>{"next", "error", "completed"}));
}

TEST(Signal, DeliverOnMovesEventsToTheMainThreadInOrder) {
    BackgroundSerialQueue queue("test.background");
    auto fromBackground = Signal<int>::create([](const Subscriber<int>& subscriber) {
                              for (int n = 0; n < 50; ++n)
                                  subscriber.sendNext(n);
                              subscriber.sendCompleted();
                          }).subscribeOn(queue.scheduler());
    std::vector<int> values;
    std::atomic<bool> allOnMain = true;
    bool completed = false;
    QThread* main = QThread::currentThread();
    fromBackground.deliverOn(mainThreadScheduler())
        .subscribe(
            [&](int n) {
                values.push_back(n);
                allOnMain = allOnMain && QThread::currentThread() == main;
            },
            {}, [&] { completed = true; });

    ASSERT_TRUE(runEventsUntil([&] { return completed; }));
    EXPECT_EQ(values.size(), 50u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(allOnMain);
}

TEST(Signal, DisposedBeforeDeliveryOnTheMainThreadDeliversNothing) {
    bool delivered = false;
    Disposable subscription =
        Signal<int>::just(1).deliverOn(mainThreadScheduler()).subscribe([&delivered](int) {
            delivered = true;
        });
    // Disposed before the event loop runs the posted delivery, so the value is dropped.
    subscription.dispose();
    testing::runEventsFor(std::chrono::milliseconds(30));
    EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace tolvarin::core
