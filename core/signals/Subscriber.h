#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "signals/Disposable.h"
#include "signals/Error.h"

namespace tolvarin::core {

// The receiving end of one subscription. It passes values on until the first error or
// completion, or until the subscription is disposed; after that it delivers nothing. Ending
// with an error or completion disposes the subscription, which runs the source's cleanups.
// Copies share one state, so a source may keep a copy in a callback.
template <typename T>
class Subscriber {
public:
    using NextHandler = std::function<void(const T&)>;
    using ErrorHandler = std::function<void(const Error&)>;
    using CompletedHandler = std::function<void()>;

    Subscriber(NextHandler next, ErrorHandler error, CompletedHandler completed)
        : state_(std::make_shared<State>()) {
        state_->handlers = std::make_shared<const Handlers>(
            Handlers{std::move(next), std::move(error), std::move(completed)});
        // Releasing the handlers on disposal stops delivery and frees the chain they feed. The
        // subscription holds the state weakly: whoever sends owns the subscriber, and a
        // subscription that owned it too would keep every unfinished chain alive in a cycle.
        subscription_.add([weak = std::weak_ptr<State>(state_)] {
            if (auto state = weak.lock()) state->release();
        });
    }

    void sendNext(const T& value) const {
        if (auto handlers = state_->current(); handlers && handlers->next) handlers->next(value);
    }

    void sendError(const Error& error) const {
        if (auto handlers = state_->release(); handlers && handlers->error) handlers->error(error);
        subscription_.dispose();
    }

    void sendCompleted() const {
        if (auto handlers = state_->release(); handlers && handlers->completed) {
            handlers->completed();
        }
        subscription_.dispose();
    }

    bool isDisposed() const { return subscription_.isDisposed(); }

    // The subscription: sources add their cleanups (cancel a request, stop a timer) to it.
    const Disposable& subscription() const { return subscription_; }

private:
    struct Handlers {
        NextHandler next;
        ErrorHandler error;
        CompletedHandler completed;
    };
    struct State {
        std::mutex mutex;  // guards handlers only; handlers are called without it
        std::shared_ptr<const Handlers> handlers;

        std::shared_ptr<const Handlers> current() {
            std::lock_guard lock(mutex);
            return handlers;
        }
        std::shared_ptr<const Handlers> release() {
            std::lock_guard lock(mutex);
            return std::exchange(handlers, nullptr);
        }
    };

    std::shared_ptr<State> state_;
    Disposable subscription_;
};

}  // namespace tolvarin::core
