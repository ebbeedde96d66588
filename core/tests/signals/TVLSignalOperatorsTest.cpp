/*
 * Checks the signal operators by feeding them known values and comparing what comes out. Finite
 * cases build a signal with sequence and read it with collect. Timing and gating cases push values
 * by hand through a Subject into a Recorder, and throttling reads an injected clock so no real
 * time passes. Logging cases swap in a LogCapture for the test and check the exact text that was
 * logged.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include "signals/Subject.h"
#include "signals/TVLSignalOperators.h"
#include "support/LogCapture.h"
#include "support/Recorder.h"

namespace tolvarin::core {
namespace {

using namespace std::chrono_literals;
using testing::Recorder;

// Sends the values in order and completes.
template <typename T>
Signal<T> sequence(std::vector<T> values) {
    // The values are captured by copy, so each subscription replays the whole list and then
    // completes.
    return Signal<T>([values](const Subscriber<T>& subscriber) {
        for (const T& value : values)
            subscriber.sendNext(value);
        subscriber.sendCompleted();
    });
}

template <typename T>
std::vector<T> collect(const Signal<T>& signal) {
    // Values are read straight after subscribing, with no event loop run, so this suits only
    // signals that deliver during subscription, as sequence does.
    Recorder<T> recorder;
    recorder.subscribeTo(signal);
    return recorder.values();
}

const QJsonValue kNull(QJsonValue::Null);

TEST(SignalOperators, ValueMappingOperators) {
    EXPECT_EQ(collect(sequence<QJsonValue>({1, kNull, "a", QJsonValue()}) | ignoreNil()),
              (std::vector<QJsonValue>{1, "a"}));
    // map(1, 9) swaps each 1 for 9 and passes any other value unchanged.
    EXPECT_EQ(collect(sequence<int>({1, 2, 1}) | map(1, 9)), (std::vector<int>{9, 2, 9}));
    // Only true maps to "on"; false and null both fall to "off", and an empty optional also takes
    // the second value.
    EXPECT_EQ(collect(sequence<QJsonValue>({true, false, kNull}) | mapTrue(QString("on"), "off")),
              (std::vector<QString>{"on", "off", "off"}));
    EXPECT_EQ(collect(sequence<std::optional<bool>>({std::nullopt}) | mapTrue(1, 0)),
              std::vector<int>{0});
    EXPECT_EQ(collect(sequence<QJsonValue>({kNull, 2}) | nilValue(0)),
              (std::vector<QJsonValue>{0, 2}));
    EXPECT_EQ(collect(sequence<int>({1, 2}) | equalTo(2)), (std::vector<bool>{false, true}));
    EXPECT_EQ(collect(sequence<int>({1, 2}) | notEqualTo(2)), (std::vector<bool>{true, false}));
    EXPECT_EQ(collect(sequence<bool>({true, false, true}) | trues()),
              (std::vector<bool>{true, true}));
    EXPECT_EQ(collect(sequence<QJsonValue>({true, false, kNull}) | falses()),
              (std::vector<QJsonValue>{false}));
}

TEST(SignalOperators, PresentAndBlankFollowTheBlankRules) {
    auto values = sequence<QJsonValue>({"x", " \n", kNull, QJsonObject(), 0});
    // Whitespace-only text, null and an empty object count as blank, while the number 0 does not.
    EXPECT_EQ(collect(values | present()), (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(collect(values | blank()), (std::vector<bool>{false, true, true, true, false}));
}

TEST(SignalOperators, ObjectForKeyReadsDictionariesAndReportsOtherValues) {
    testing::LogCapture log;
    auto values = sequence<QJsonValue>({QJsonObject{{"id", 7}}, QJsonObject{}, kNull, "text"});
    // A missing key, a null and a non-object all give null, and only the string also logs a
    // warning naming the value.
    EXPECT_EQ(collect(values | objectForKey("id")),
              (std::vector<QJsonValue>{7, kNull, kNull, kNull}));
    EXPECT_NE(log.text().toStdString().find(
                  "-atKey must only be used on a signal of NSDictionaries. Instead, "
                  "got: text"),
              std::string::npos);
}

TEST(SignalOperators, Throttle2PassesOnlyAfterTheIntervalSinceTheLastPass) {
    Subject<int> source;
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads the captured now by reference, so each step sets the operator's time
    // exactly.
    auto clock = [&now] { return now; };
    Recorder<int> recorder;
    recorder.subscribeTo(source.signal() | throttle2(2s, clock));
    // Trace: 0 passes and 1000 is too soon. 2500 passes, being 2500ms after the last pass. 3000
    // and 4499 are under 2000ms after that pass, and dropping them does not move the mark. 4500 is
    // exactly 2000ms after it and passes.
    for (auto [at, value] : std::vector<std::pair<std::chrono::milliseconds, int>>{
             {0ms, 0}, {1000ms, 1}, {2500ms, 2}, {3000ms, 3}, {4499ms, 4}, {4500ms, 5}}) {
        now = std::chrono::steady_clock::time_point{} + at;
        source.sendNext(value);
    }
    EXPECT_EQ(recorder.values(), (std::vector<int>{0, 2, 5}));
}

TEST(SignalOperators, IfThenFollowsTheSignalOnlyWhileTheConditionIsTrue) {
    Subject<bool> condition;
    Subject<int> values;
    Recorder<int> recorder;
    recorder.subscribeTo(ifThen(condition.signal(), values.signal()));
    // 0 arrives before any condition and 2 while it is false, so both are dropped.
    values.sendNext(0);
    condition.sendNext(true);
    values.sendNext(1);
    condition.sendNext(false);
    values.sendNext(2);
    condition.sendNext(true);
    values.sendNext(3);
    EXPECT_EQ(recorder.values(), (std::vector<int>{1, 3}));
}

TEST(SignalOperators, EnsureRunsOnceOnCompletionErrorAndCancellation) {
    struct Case {
        const char* name;
        Signal<int> source;
        bool cancel;
    };
    Subject<int> open;
    for (const Case& c : {Case{"completes", Signal<int>::just(1), false},
                          Case{"fails", Signal<int>::fail(Error{"t", 1, "x"}), false},
                          Case{"cancelled", open.signal(), true}}) {
        int runs = 0;
        Recorder<int> recorder;
        Disposable subscription = recorder.subscribeTo(c.source | ensure([&runs] { ++runs; }));
        // The cancelled case disposes twice, so a second dispose must not run the block again. The
        // other cases end on their own before the single dispose.
        if (c.cancel) subscription.dispose();
        subscription.dispose();
        EXPECT_EQ(runs, 1) << c.name;
    }
}

TEST(SignalOperators, CatchingTurnsErrorsIntoCompletion) {
    auto failing = Signal<int>::create([](const Subscriber<int>& subscriber) {
        subscriber.sendNext(1);
        subscriber.sendError(Error{"TLErrorDomain", 108, "rejected"});
    });
    Recorder<int> silent;
    // The value sent before the error still passes, and the error becomes a completion.
    silent.subscribeTo(failing | catchErrors());
    EXPECT_EQ(silent.values(), std::vector<int>{1});
    EXPECT_TRUE(silent.completed());
    EXPECT_FALSE(silent.error());
}

TEST(SignalOperators, SubscribeOnAFailingSignalLogsOneLineAndNothingElse) {
    testing::LogCapture log;
    bool ran = false;
    auto failing = Signal<int>::create([&ran](const Subscriber<int>& subscriber) {
                       ran = true;
                       subscriber.sendError(Error{"TLErrorDomain", 110, "recovery failed"});
                   }).named("recovery");
    subscribe(failing);
    EXPECT_TRUE(ran);
    // The "info" prefix comes from LogCapture's pattern. The rest names the signal, then the
    // error's domain, code and message.
    EXPECT_EQ(log.lines(),
              QStringList{"info Error on recovery, error: TLErrorDomain 110: recovery failed"});
}

}  // namespace
}  // namespace tolvarin::core
