/*
 * Records what a subscription delivers into a State shared by pointer with the three callbacks.
 * One mutex guards it, so reads on the test thread and writes from other threads do not overlap.
 * awaitEnd subscribes and pumps the main thread's events until the recording shows a completion or
 * an error.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "signals/Signal.h"
#include "support/EventLoop.h"

namespace tolvarin::core::testing {

// Everything one subscription received, safe to read while events still arrive on other threads.
template <typename T>
class Recorder {
public:
    Disposable subscribeTo(const Signal<T>& signal) {
        // The callbacks hold their own copy of the pointer, so State outlives this Recorder while
        // the subscription can still deliver. Copies of a Recorder also share one State.
        auto state = state_;
        return signal.subscribe(
            [state](const T& value) {
                std::lock_guard lock(state->mutex);
                state->values.push_back(value);
            },
            [state](const Error& error) {
                std::lock_guard lock(state->mutex);
                state->error = error;
            },
            [state] {
                std::lock_guard lock(state->mutex);
                state->completed = true;
            });
    }

    std::vector<T> values() const {
        std::lock_guard lock(state_->mutex);
        return state_->values;
    }
    std::optional<Error> error() const {
        std::lock_guard lock(state_->mutex);
        return state_->error;
    }
    bool completed() const {
        std::lock_guard lock(state_->mutex);
        return state_->completed;
    }
    // Takes the lock twice, once for each read, not both at once.
    bool ended() const { return completed() || error().has_value(); }

private:
    struct State {
        std::mutex mutex;
        std::vector<T> values;
        std::optional<Error> error;
        bool completed = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Subscribes and runs the main thread's events until the signal has ended or the time is up.
template <typename T>
Recorder<T> awaitEnd(const Signal<T>& signal,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    Recorder<T> recorder;
    recorder.subscribeTo(signal);
    // The result of the wait is dropped; callers check ended() on the returned recorder.
    runEventsUntil([&recorder] { return recorder.ended(); }, limit);
    return recorder;
}

}  // namespace tolvarin::core::testing
