/*
 * Combining operators: combineLatest merges several sources into tuples of their latest values,
 * and switchToLatest follows only the newest inner signal. Each subscription makes a State guarded
 * by a mutex. Callbacks update it under the lock and send downstream only after releasing it.
 * Errors pass straight to the subscriber, whose ending disposes what was added to its
 * subscription.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "signals/Disposable.h"
#include "signals/Signal.h"

namespace tolvarin::core {

// Once every signal has sent a value, sends the tuple of the latest values on each change of
// any of them. Completes when all have completed; fails with the first error.
template <typename... T>
Signal<std::tuple<T...>> combineLatest(Signal<T>... sources) {
    using Tuple = std::tuple<T...>;
    return Signal<Tuple>([sources...](const Subscriber<Tuple>& subscriber) {
        struct State {
            std::mutex mutex;  // guards latest and running
            std::tuple<std::optional<T>...> latest;
            int running = sizeof...(T);
        };
        auto state = std::make_shared<State>();
        // Capturing by reference holds because this lambda and the fold below both run inside the
        // producer call.
        auto subscribeOne = [&]<std::size_t I>(std::integral_constant<std::size_t, I>,
                                               const auto& signal) {
            using Value = std::tuple_element_t<I, Tuple>;
            signal.forwardTo(
                subscriber,
                [subscriber, state](const Value& value) {
                    std::optional<Tuple> combined;
                    {
                        std::lock_guard lock(state->mutex);
                        // With two sources, if A sends 1 and then B sends "x", the first call
                        // sends nothing because B is still empty, and the second sends (1, "x"). A
                        // later A value of 2 sends (2, "x").
                        std::get<I>(state->latest) = value;
                        combined = std::apply(
                            [](const auto&... latest) -> std::optional<Tuple> {
                                if ((... && latest.has_value())) return Tuple(*latest...);
                                return std::nullopt;
                            },
                            state->latest);
                    }
                    // Sent outside the lock, so a handler that makes another source send does not
                    // block on the mutex.
                    if (combined) subscriber.sendNext(*combined);
                },
                {},
                [subscriber, state] {
                    bool last = false;
                    {
                        std::lock_guard lock(state->mutex);
                        // Decremented under the lock, so only one completion sees zero.
                        last = --state->running == 0;
                    }
                    if (last) subscriber.sendCompleted();
                });
        };
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (subscribeOne(std::integral_constant<std::size_t, I>{}, sources), ...);
        }
        (std::index_sequence_for<T...>{});
    });
}

// Follows the latest inner signal: each new inner signal replaces (disposes) the previous
// one. Completes once the outer signal and the current inner one have completed.
template <typename T>
Signal<T> switchToLatest(Signal<Signal<T>> sources) {
    return Signal<T>([sources](const Subscriber<T>& subscriber) {
        struct State {
            std::mutex mutex;  // guards generation, outerDone, innerDone
            int generation = 0;
            bool outerDone = false;
            // True at the start, so an outer completion before any inner signal completes at once.
            bool innerDone = true;
        };
        auto state = std::make_shared<State>();
        // Added to the subscription, so the current inner subscription goes when downstream is
        // disposed or ends.
        SerialDisposable current;
        subscriber.subscription().add(current.asDisposable());
        auto inner = [subscriber, state, current](const Signal<T>& next) {
            int generation = 0;
            {
                std::lock_guard lock(state->mutex);
                // Tags this inner subscription. Inner 1 gets generation 1, inner 2 raises it to 2,
                // and any late value from inner 1 is then dropped.
                generation = ++state->generation;
                state->innerDone = false;
            }
            // The generation is raised before subscribing, so an inner signal that sends
            // synchronously already counts as the latest.
            current.set(next.subscribe(
                [subscriber, state, generation](const T& value) {
                    bool latest = false;
                    {
                        std::lock_guard lock(state->mutex);
                        latest = generation == state->generation;
                    }
                    if (latest) subscriber.sendNext(value);
                },
                [subscriber](const Error& error) { subscriber.sendError(error); },
                [subscriber, state, generation] {
                    bool finished = false;
                    {
                        std::lock_guard lock(state->mutex);
                        // A stale inner's completion must not mark the current one done.
                        if (generation != state->generation) return;
                        state->innerDone = true;
                        finished = state->outerDone;
                    }
                    if (finished) subscriber.sendCompleted();
                }));
        };
        // Outer completion completes downstream only when the current inner has finished;
        // otherwise that inner's completion does it.
        sources.forwardTo(subscriber, inner, {}, [subscriber, state] {
            bool finished = false;
            {
                std::lock_guard lock(state->mutex);
                state->outerDone = true;
                finished = state->innerDone;
            }
            if (finished) subscriber.sendCompleted();
        });
    });
}

}  // namespace tolvarin::core
