#pragma once

// The client's own operators on signals. Each returns a function object applied with `|`:
//
//     loggedIn.signal() | trues() | ensure([] { cleanUp(); });
//     subscribe(request | catchErrors());

#include <spdlog/spdlog.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "signals/Absence.h"
#include "signals/Signal.h"
#include "signals/SignalCombining.h"
#include "signals/TVLNoOpSubscriber.h"
#include "util/Blank.h"

namespace tolvarin::core {

namespace signal_operators {

template <typename S>
using ValueOf = typename std::decay_t<S>::Value;

QJsonValue entryForKey(const QJsonValue& dictionary, const QString& key);
QJsonValue entryForKey(const QJsonObject& dictionary, const QString& key);
QVariant entryForKey(const QVariant& dictionary, const QString& key);

void logCaughtError(const QString& signalName, const Error& error);

}  // namespace signal_operators

// Drops absent values.
inline auto ignoreNil() {
    return [](const auto& signal) {
        return signal.filter([](const auto& value) { return !isAbsent(value); });
    };
}

// Replaces every value equal to from by to; other values pass unchanged.
template <typename From, typename To>
auto map(From from, To to) {
    return [from, to](const auto& signal) {
        using T = signal_operators::ValueOf<decltype(signal)>;
        return signal.map(
            [from, to](const T& value) -> T { return value == from ? T(to) : value; });
    };
}

// Maps a present true value to whenTrue and every other value (false or absent) to otherwise.
template <typename R>
auto mapTrue(R whenTrue, std::type_identity_t<R> otherwise) {
    return [whenTrue, otherwise](const auto& signal) {
        return signal.map([whenTrue, otherwise](const auto& value) -> R {
            return isTrueValue(value) ? whenTrue : otherwise;
        });
    };
}

// Replaces absent values by replacement.
template <typename V>
auto nilValue(V replacement) {
    return [replacement](const auto& signal) {
        using T = signal_operators::ValueOf<decltype(signal)>;
        return signal.map([replacement](const T& value) -> T {
            return isAbsent(value) ? T(replacement) : value;
        });
    };
}

// Maps each dictionary to its entry for key; an absent dictionary (or a value that is not a
// dictionary, which is reported) gives an absent value.
inline auto objectForKey(QString key) {
    return [key](const auto& signal) {
        return signal.map(
            [key](const auto& value) { return signal_operators::entryForKey(value, key); });
    };
}

// Maps each value to whether it equals (or differs from) expected.
template <typename V>
auto equalTo(V expected) {
    return [expected](const auto& signal) {
        return signal.map([expected](const auto& value) -> bool { return value == expected; });
    };
}
template <typename V>
auto notEqualTo(V expected) {
    return [expected](const auto& signal) {
        return signal.map([expected](const auto& value) -> bool { return !(value == expected); });
    };
}

// Keeps only present true values, or only present false values.
inline auto trues() {
    return [](const auto& signal) {
        return signal.filter([](const auto& value) { return isTrueValue(value); });
    };
}
inline auto falses() {
    return [](const auto& signal) {
        return signal.filter(
            [](const auto& value) { return !isAbsent(value) && !isTrueValue(value); });
    };
}

// Maps each value to whether it is not blank (absent gives false), or to the opposite.
inline auto present() {
    return [](const auto& signal) {
        return signal.map([](const auto& value) -> bool { return isNotBlank(value); });
    };
}
inline auto blank() {
    return [](const auto& signal) {
        return signal.map([](const auto& value) -> bool { return !isNotBlank(value); });
    };
}

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Passes a value only when at least the given time has gone by since the last value it passed;
// the first value always passes. The clock is replaceable for tests.
inline auto throttle2(
    std::chrono::duration<double> interval,
    SteadyClock clock = [] { return std::chrono::steady_clock::now(); }) {
    return [interval, clock](const auto& signal) {
        using T = signal_operators::ValueOf<decltype(signal)>;
        using Source = std::decay_t<decltype(signal)>;
        Source source = signal;
        return Source([source, interval, clock](const Subscriber<T>& subscriber) {
            struct State {
                std::mutex mutex;  // guards lastPass
                std::optional<std::chrono::steady_clock::time_point> lastPass;
            };
            auto state = std::make_shared<State>();
            source.forwardTo(subscriber, [subscriber, state, interval, clock](const T& value) {
                const auto now = clock();
                {
                    std::lock_guard lock(state->mutex);
                    if (state->lastPass && now - *state->lastPass < interval) return;
                    state->lastPass = now;
                }
                subscriber.sendNext(value);
            });
        });
    };
}

// The same events; the action runs once when the subscription is disposed: on completion, on
// error, or when the subscriber cancels.
template <typename F>
auto ensure(F action) {
    return [action](const auto& signal) {
        using T = signal_operators::ValueOf<decltype(signal)>;
        using Source = std::decay_t<decltype(signal)>;
        Source source = signal;
        return Source([source, action](const Subscriber<T>& subscriber) {
            subscriber.subscription().add(std::function<void()>(action));
            source.forwardTo(subscriber,
                             [subscriber](const T& value) { subscriber.sendNext(value); });
        });
    };
}

// Turns an error into completion after logging "Error on %@, error: %@".
inline auto catchAndLogErrors() {
    return [](const auto& signal) {
        using Source = std::decay_t<decltype(signal)>;
        const QString name = signal.name();
        return signal.catchError([name](const Error& error) {
            signal_operators::logCaughtError(name, error);
            return Source::empty();
        });
    };
}

// Turns an error into completion silently.
inline auto catchErrors() {
    return [](const auto& signal) {
        using Source = std::decay_t<decltype(signal)>;
        return signal.catchError([](const Error&) { return Source::empty(); });
    };
}

// Runs the signal for its side effects: errors are logged, everything else ignored.
template <typename T>
Disposable subscribe(const Signal<T>& signal) {
    const TVLNoOpSubscriber& ignorer = TVLNoOpSubscriber::defaultSubscriber();
    Disposable subscription =
        (signal | catchAndLogErrors())
            .subscribe([&ignorer](const T& value) { ignorer.sendNext(value); },
                       [&ignorer](const Error& e) { ignorer.sendError(e); },
                       [&ignorer] { ignorer.sendCompleted(); });
    ignorer.didSubscribeWithDisposable(subscription);
    return subscription;
}

// Follows thenSignal while the latest condition value is true; delivers nothing while it is
// false (a new true value subscribes to thenSignal anew).
template <typename C, typename T>
Signal<T> ifThen(const Signal<C>& condition, const Signal<T>& thenSignal) {
    return switchToLatest(condition.map([thenSignal](const C& value) {
        return isTrueValue(value) ? thenSignal : Signal<T>::empty();
    }));
}

}  // namespace tolvarin::core
