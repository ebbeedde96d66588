#pragma once

#include "signals/ObserverList.h"
#include "signals/Signal.h"

namespace tolvarin::core {

// A hot signal its owner feeds: subscribers receive the values sent after they subscribed.
// After an error or completion, new subscribers receive that ending at once. Copies share one
// subject.
template <typename T>
class Subject {
public:
    void sendNext(const T& value) const { observers_.sendNext(value); }
    void sendError(const Error& error) const { observers_.sendError(error); }
    void sendCompleted() const { observers_.sendCompleted(); }

    Signal<T> signal() const {
        ObserverList<T> observers = observers_;
        return Signal<T>(
            [observers](const Subscriber<T>& subscriber) { observers.add(subscriber); });
    }

private:
    ObserverList<T> observers_;
};

}  // namespace tolvarin::core
