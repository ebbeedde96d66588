/*
 * Checks the hot sources. A Subject forwards only what is sent after subscription and replays its
 * ending to late subscribers. An ObservableProperty sends its current value, then each set, and
 * completes when destroyed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "signals/ObservableProperty.h"
#include "signals/Subject.h"
#include "support/Recorder.h"

namespace tolvarin::core {
namespace {

using testing::Recorder;

TEST(Subject, SubscribersReceiveOnlyLaterValuesAndLateOnesTheEnding) {
    Subject<int> subject;
    // 1 is sent before anyone listens and 3 after the error, so early gets only 2, and late gets
    // the stored error and nothing else.
    subject.sendNext(1);
    Recorder<int> early;
    early.subscribeTo(subject.signal());
    subject.sendNext(2);
    subject.sendError(Error{"test", 9, "gone"});
    subject.sendNext(3);

    Recorder<int> late;
    late.subscribeTo(subject.signal());

    EXPECT_EQ(early.values(), std::vector<int>{2});
    EXPECT_EQ(early.error()->code, 9);
    EXPECT_TRUE(late.values().empty());
    EXPECT_EQ(late.error()->code, 9);
}

TEST(Subject, AnObserverMayDisposeItselfWhileReceiving) {
    Subject<int> subject;
    std::vector<int> values;
    // The shared_ptr is captured so the lambda can dispose its own subscription once it is
    // assigned, which keeps 2 from being delivered.
    auto subscription = std::make_shared<Disposable>();
    *subscription = subject.signal().subscribe([&values, subscription](int v) {
        values.push_back(v);
        subscription->dispose();
    });
    subject.sendNext(1);
    subject.sendNext(2);
    EXPECT_EQ(values, std::vector<int>{1});
}

TEST(ObservableProperty, DeliversTheCurrentValueThenEveryChange) {
    ObservableProperty<QString> name("first");
    Recorder<QString> recorder;
    recorder.subscribeTo(name.signal());
    name.set("second");
    // Setting an equal value still sends it.
    name.set("second");

    EXPECT_EQ(recorder.values(), (std::vector<QString>{"first", "second", "second"}));
    EXPECT_EQ(name.get(), "second");
    EXPECT_FALSE(recorder.completed());
}

TEST(ObservableProperty, CompletesItsObserversWhenItGoes) {
    Recorder<bool> recorder;
    Signal<bool> signal = Signal<bool>::never();
    {
        ObservableProperty<bool> flag(false);
        // This copy of the signal outlives the property. Once the property is gone, subscribing
        // completes at once with no values.
        signal = flag.signal();
        recorder.subscribeTo(signal);
    }
    EXPECT_TRUE(recorder.completed());

    Recorder<bool> afterwards;
    afterwards.subscribeTo(signal);
    EXPECT_TRUE(afterwards.completed());
    EXPECT_TRUE(afterwards.values().empty());
}

TEST(ObservableProperty, FollowsABoundSignalUntilTheBindingIsDisposed) {
    Subject<int> source;
    ObservableProperty<int> count(0);
    Recorder<int> recorder;
    recorder.subscribeTo(count.signal());
    // Disposing the binding stops the property from following source, so 5 is dropped.
    Disposable binding = count.bindTo(source.signal());
    source.sendNext(4);
    binding.dispose();
    source.sendNext(5);

    EXPECT_EQ(count.get(), 4);
    EXPECT_EQ(recorder.values(), (std::vector<int>{0, 4}));
}

}  // namespace
}  // namespace tolvarin::core
