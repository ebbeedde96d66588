/*
 * Checks combineLatest and switchToLatest by driving Subjects by hand and reading a Recorder's
 * values, completion and error.
 */
#include <gtest/gtest.h>

#include "signals/SignalCombining.h"
#include "signals/Subject.h"
#include "support/Recorder.h"

namespace tolvarin::core {
namespace {

using testing::Recorder;

// Nothing is sent until count's first value. After that, each change sends the latest pair:
// {true,3} on count 3, then {false,3} on loggedIn false. Completion waits for both sources.
TEST(CombineLatest, WaitsForEverySourceThenSendsOnEachChange) {
    Subject<bool> loggedIn;
    Subject<int> count;
    Recorder<std::tuple<bool, int>> recorder;
    recorder.subscribeTo(combineLatest(loggedIn.signal(), count.signal()));

    loggedIn.sendNext(false);
    loggedIn.sendNext(true);
    EXPECT_TRUE(recorder.values().empty());
    count.sendNext(3);
    loggedIn.sendNext(false);
    count.sendCompleted();
    EXPECT_FALSE(recorder.completed());
    loggedIn.sendCompleted();

    EXPECT_EQ(recorder.values(), (std::vector<std::tuple<bool, int>>{{true, 3}, {false, 3}}));
    EXPECT_TRUE(recorder.completed());
}

// Sending second to outer disposes the subscription to watchedFirst exactly once, so first's 2 is
// lost. Completion waits for both outer and the current inner signal.
TEST(SwitchToLatest, ReplacingTheInnerSignalDisposesThePreviousOne) {
    Subject<Signal<int>> outer;
    Subject<int> first, second;
    int firstDisposals = 0;
    auto watchedFirst = Signal<int>::create([&](const Subscriber<int>& subscriber) {
        subscriber.subscription().add([&firstDisposals] { ++firstDisposals; });
        first.signal().forwardTo(subscriber,
                                 [subscriber](const int& v) { subscriber.sendNext(v); });
    });
    Recorder<int> recorder;
    recorder.subscribeTo(switchToLatest(outer.signal()));

    outer.sendNext(watchedFirst);
    first.sendNext(1);
    outer.sendNext(second.signal());
    first.sendNext(2);
    second.sendNext(3);
    outer.sendCompleted();
    EXPECT_FALSE(recorder.completed());
    second.sendCompleted();

    EXPECT_EQ(firstDisposals, 1);
    EXPECT_EQ(recorder.values(), (std::vector<int>{1, 3}));
    EXPECT_TRUE(recorder.completed());
}

TEST(SwitchToLatest, AnInnerErrorEndsTheWhole) {
    Subject<Signal<int>> outer;
    Recorder<int> recorder;
    recorder.subscribeTo(switchToLatest(outer.signal()));
    // The failing inner signal errors the whole at once, so the later just(1) is never delivered.
    outer.sendNext(Signal<int>::fail(Error{"test", 4, "bad"}));
    outer.sendNext(Signal<int>::just(1));
    EXPECT_EQ(recorder.error()->code, 4);
    EXPECT_TRUE(recorder.values().empty());
}

}  // namespace
}  // namespace tolvarin::core
