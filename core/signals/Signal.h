#pragma once

// Signals: the client's asynchronous operations.
//
// A Signal<T> is cold: it does nothing until subscribed, then delivers zero or more values and
// ends with completion or an Error. Each subscription runs the work anew and returns a
// Disposable; disposing it cancels the work and stops delivery. Values arrive on the thread the
// source sends them on; use deliverOn(mainThreadScheduler()) to move them.
//
//     auto answer = Signal<int>::create([](const Subscriber<int>& subscriber) {
//         auto request = startSomething([subscriber](int result) {
//             subscriber.sendNext(result);
//             subscriber.sendCompleted();
//         });
//         subscriber.subscription().add([request] { request->cancel(); });
//     });
//     ScopedDisposable subscription = answer.map([](int n) { return n * 2; })
//                                           .subscribe([](int n) { use(n); },
//                                                      [](const Error& e) { report(e); });
//
// Hot sources are Subject (fed by its owner) and ObservableProperty (current value first, then
// every change). Combining operators are in SignalCombining.h, timers in Timer.h, and the
// client's own operators, used with `signal | operator(...)`, in TVLSignalOperators.h.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <QString>

#include "signals/Disposable.h"
#include "signals/Error.h"
#include "signals/Scheduler.h"
#include "signals/Subscriber.h"

namespace tolvarin::core {

template <typename T>
class Signal;

template <typename S>
struct IsSignal : std::false_type {};
template <typename T>
struct IsSignal<Signal<T>> : std::true_type {};

template <typename T>
class Signal {
public:
    using Value = T;
    // Runs once per subscription; sends through the subscriber and registers its cleanups on
    // the subscriber's subscription.
    using Producer = std::function<void(const Subscriber<T>&)>;

    explicit Signal(Producer producer, QString name = QStringLiteral("signal"))
        : producer_(std::make_shared<const Producer>(std::move(producer))),
          name_(std::move(name)) {}

    static Signal create(Producer producer) { return Signal(std::move(producer)); }

    static Signal just(T value) {
        return Signal([value = std::move(value)](const Subscriber<T>& subscriber) {
            subscriber.sendNext(value);
            subscriber.sendCompleted();
        });
    }
    static Signal empty() {
        return Signal([](const Subscriber<T>& subscriber) { subscriber.sendCompleted(); });
    }
    static Signal never() {
        return Signal([](const Subscriber<T>&) {});
    }
    static Signal fail(Error error) {
        return Signal([error = std::move(error)](const Subscriber<T>& subscriber) {
            subscriber.sendError(error);
        });
    }

    // The name used when the signal is logged.
    const QString& name() const { return name_; }
    Signal named(QString name) const {
        Signal copy = *this;
        copy.name_ = std::move(name);
        return copy;
    }

    Disposable subscribe(typename Subscriber<T>::NextHandler next,
                         typename Subscriber<T>::ErrorHandler error = {},
                         typename Subscriber<T>::CompletedHandler completed = {}) const {
        Subscriber<T> subscriber(std::move(next), std::move(error), std::move(completed));
        (*producer_)(subscriber);
        return subscriber.subscription();
    }

    // Subscribes so that a downstream subscriber receives whatever the handlers pass on, and
    // disposing the downstream subscription disposes this one.
    template <typename U>
    void forwardTo(const Subscriber<U>& downstream, typename Subscriber<T>::NextHandler next,
                   typename Subscriber<T>::ErrorHandler error = {},
                   typename Subscriber<T>::CompletedHandler completed = {}) const {
        if (!error) error = [downstream](const Error& e) { downstream.sendError(e); };
        if (!completed) completed = [downstream] { downstream.sendCompleted(); };
        if (downstream.isDisposed()) return;
        downstream.subscription().add(
            subscribe(std::move(next), std::move(error), std::move(completed)));
    }

    template <typename F, typename R = std::decay_t<std::invoke_result_t<F, const T&>>>
    Signal<R> map(F transform) const {
        Signal source = *this;
        return Signal<R>([source, transform](const Subscriber<R>& subscriber) {
            source.forwardTo(subscriber, [subscriber, transform](const T& value) {
                subscriber.sendNext(transform(value));
            });
        });
    }

    template <typename F>
    Signal filter(F keep) const {
        Signal source = *this;
        return Signal([source, keep](const Subscriber<T>& subscriber) {
            source.forwardTo(subscriber, [subscriber, keep](const T& value) {
                if (keep(value)) subscriber.sendNext(value);
            });
        });
    }

    // Maps each value to a signal and delivers the values of all of them as they come; ends
    // when this signal and every mapped one have completed, or with the first error.
    template <typename F, typename S = std::decay_t<std::invoke_result_t<F, const T&>>,
              typename U = typename S::Value>
    Signal<U> flattenMap(F toSignal) const {
        static_assert(IsSignal<S>::value, "flattenMap needs a function returning a Signal");
        Signal source = *this;
        return Signal<U>([source, toSignal](const Subscriber<U>& subscriber) {
            // One for the outer signal plus one per running inner signal.
            auto active = std::make_shared<std::atomic<int>>(1);
            auto finishOne = [subscriber, active] {
                if (--*active == 0) subscriber.sendCompleted();
            };
            source.forwardTo(
                subscriber,
                [subscriber, toSignal, active, finishOne](const T& value) {
                    ++*active;
                    toSignal(value).forwardTo(
                        subscriber, [subscriber](const U& inner) { subscriber.sendNext(inner); },
                        {}, finishOne);
                },
                {}, finishOne);
        });
    }

    // Ignores this signal's values; once it completes, subscribes to the signal made by next.
    template <typename F, typename S = std::decay_t<std::invoke_result_t<F>>,
              typename U = typename S::Value>
    Signal<U> then(F next) const {
        static_assert(IsSignal<S>::value, "then needs a function returning a Signal");
        Signal source = *this;
        return Signal<U>([source, next](const Subscriber<U>& subscriber) {
            source.forwardTo(
                subscriber, [](const T&) {}, {},
                [subscriber, next] {
                    next().forwardTo(subscriber,
                                     [subscriber](const U& value) { subscriber.sendNext(value); });
                });
        });
    }

    // Replaces an error by the signal the handler makes of it.
    template <typename F>
    Signal catchError(F handler) const {
        Signal source = *this;
        return Signal([source, handler](const Subscriber<T>& subscriber) {
            auto pass = [subscriber](const T& value) { subscriber.sendNext(value); };
            source.forwardTo(subscriber, pass, [subscriber, handler, pass](const Error& error) {
                Signal replacement = handler(error);
                replacement.forwardTo(subscriber, pass);
            });
        });
    }

    // Side effects that run before the event is passed on.
    template <typename F>
    Signal doNext(F action) const {
        Signal source = *this;
        return Signal([source, action](const Subscriber<T>& subscriber) {
            source.forwardTo(subscriber, [subscriber, action](const T& value) {
                action(value);
                subscriber.sendNext(value);
            });
        });
    }
    template <typename F>
    Signal doError(F action) const {
        Signal source = *this;
        return Signal([source, action](const Subscriber<T>& subscriber) {
            source.forwardTo(
                subscriber, [subscriber](const T& value) { subscriber.sendNext(value); },
                [subscriber, action](const Error& error) {
                    action(error);
                    subscriber.sendError(error);
                });
        });
    }
    template <typename F>
    Signal doCompleted(F action) const {
        Signal source = *this;
        return Signal([source, action](const Subscriber<T>& subscriber) {
            source.forwardTo(
                subscriber, [subscriber](const T& value) { subscriber.sendNext(value); }, {},
                [subscriber, action] {
                    action();
                    subscriber.sendCompleted();
                });
        });
    }

    // Sends the value first, then this signal's events.
    Signal startWith(T first) const {
        Signal source = *this;
        return Signal([source, first](const Subscriber<T>& subscriber) {
            subscriber.sendNext(first);
            source.forwardTo(subscriber,
                             [subscriber](const T& value) { subscriber.sendNext(value); });
        });
    }

    // The first count values, then completion.
    Signal take(int count) const {
        Signal source = *this;
        return Signal([source, count](const Subscriber<T>& subscriber) {
            if (count <= 0) {
                subscriber.sendCompleted();
                return;
            }
            auto taken = std::make_shared<std::atomic<int>>(0);
            source.forwardTo(subscriber, [subscriber, taken, count](const T& value) {
                const int number = ++*taken;
                if (number <= count) subscriber.sendNext(value);
                if (number == count) subscriber.sendCompleted();
            });
        });
    }

    // Drops a value equal to the one passed just before it.
    Signal distinctUntilChanged() const {
        Signal source = *this;
        return Signal([source](const Subscriber<T>& subscriber) {
            auto last = std::make_shared<std::optional<T>>();
            auto mutex = std::make_shared<std::mutex>();
            source.forwardTo(subscriber, [subscriber, last, mutex](const T& value) {
                {
                    std::lock_guard lock(*mutex);
                    if (*last && **last == value) return;
                    *last = value;
                }
                subscriber.sendNext(value);
            });
        });
    }

    // Delivers every event through the scheduler, in order.
    Signal deliverOn(Scheduler scheduler) const {
        Signal source = *this;
        return Signal([source, scheduler](const Subscriber<T>& subscriber) {
            // A disposed subscriber drops what is still queued, so the handles need no keeping.
            auto post = [scheduler](std::function<void()> event) {
                scheduler.schedule(std::move(event));
            };
            source.forwardTo(
                subscriber,
                [post, subscriber](const T& value) {
                    post([subscriber, value] { subscriber.sendNext(value); });
                },
                [post, subscriber](const Error& error) {
                    post([subscriber, error] { subscriber.sendError(error); });
                },
                [post, subscriber] { post([subscriber] { subscriber.sendCompleted(); }); });
        });
    }

    // Runs the subscription itself (the signal's work) through the scheduler.
    Signal subscribeOn(Scheduler scheduler) const {
        Signal source = *this;
        return Signal([source, scheduler](const Subscriber<T>& subscriber) {
            subscriber.subscription().add(scheduler.schedule([source, subscriber] {
                source.forwardTo(subscriber,
                                 [subscriber](const T& value) { subscriber.sendNext(value); });
            }));
        });
    }

private:
    std::shared_ptr<const Producer> producer_;
    QString name_;
};

// Applies a signal operator: `signal | ignoreNil()`.
template <typename T, typename Operator>
requires std::invocable < Operator, const Signal<T>
& > auto operator|(const Signal<T>& signal, Operator op) {
    return op(signal);
}

}  // namespace tolvarin::core
