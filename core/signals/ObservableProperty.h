#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "signals/Disposable.h"
#include "signals/ObserverList.h"
#include "signals/Signal.h"

namespace tolvarin::core {

// A value that others watch: signal() delivers the current value at once, then the value of
// every set (also when equal; add distinctUntilChanged() to drop repeats). Observers run on the
// thread that sets the value, without a lock held. The signal completes when the property goes.
template <typename T>
class ObservableProperty {
public:
    explicit ObservableProperty(T initial = T()) : state_(std::make_shared<State>()) {
        state_->value = std::move(initial);
    }
    ObservableProperty(const ObservableProperty&) = delete;
    ObservableProperty& operator=(const ObservableProperty&) = delete;
    ~ObservableProperty() { state_->observers.sendCompleted(); }

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void set(T value) { state_->set(std::move(value)); }

    Signal<T> signal() const {
        std::weak_ptr<State> weak = state_;
        return Signal<T>([weak](const Subscriber<T>& subscriber) {
            auto state = weak.lock();
            if (!state) {
                subscriber.sendCompleted();
                return;
            }
            T current;
            {
                std::lock_guard lock(state->mutex);
                current = state->value;
                state->observers.add(subscriber);
            }
            subscriber.sendNext(current);
        });
    }

    // Sets the property from each value of the source until the handle is disposed or the
    // source ends; errors leave the property as it is.
    Disposable bindTo(const Signal<T>& source) {
        std::weak_ptr<State> weak = state_;
        return source.subscribe([weak](const T& value) {
            if (auto state = weak.lock()) state->set(value);
        });
    }

private:
    struct State {
        std::mutex mutex;  // guards value; taken before the observer list's lock
        T value;
        ObserverList<T> observers;

        void set(T newValue) {
            {
                std::lock_guard lock(mutex);
                value = newValue;
            }
            observers.sendNext(newValue);
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace tolvarin::core
