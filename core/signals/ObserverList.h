#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "signals/Error.h"
#include "signals/Subscriber.h"

namespace tolvarin::core {

// The subscribers of a hot source (Subject, ObservableProperty). Thread-safe; events are sent
// to a snapshot of the list without holding its lock, so a subscriber may subscribe, dispose or
// send again from inside a callback. Once ended, the list keeps the end for late subscribers.
template <typename T>
class ObserverList {
public:
    ObserverList() : state_(std::make_shared<State>()) {}

    // Registers the subscriber, or ends it at once when the list has ended.
    void add(const Subscriber<T>& subscriber) const {
        std::optional<Ending> ending;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ending) {
                ending = state_->ending;
            } else {
                const int id = state_->nextId++;
                state_->subscribers.emplace_back(id, subscriber);
                std::weak_ptr<State> weak = state_;
                subscriber.subscription().add([weak, id] {
                    if (auto state = weak.lock()) state->remove(id);
                });
            }
        }
        if (ending) sendEnding(subscriber, *ending);
    }

    void sendNext(const T& value) const {
        for (const auto& subscriber : snapshot())
            subscriber.sendNext(value);
    }

    void sendError(const Error& error) const { end(Ending{error}); }
    void sendCompleted() const { end(Ending{}); }

private:
    struct Ending {
        std::optional<Error> error;
    };
    struct State {
        std::mutex mutex;  // guards the members below; never held while sending
        std::vector<std::pair<int, Subscriber<T>>> subscribers;
        int nextId = 0;
        std::optional<Ending> ending;

        void remove(int id) {
            std::lock_guard lock(mutex);
            std::erase_if(subscribers, [id](const auto& entry) { return entry.first == id; });
        }
    };

    std::vector<Subscriber<T>> snapshot() const {
        std::lock_guard lock(state_->mutex);
        std::vector<Subscriber<T>> copy;
        copy.reserve(state_->subscribers.size());
        for (const auto& entry : state_->subscribers)
            copy.push_back(entry.second);
        return copy;
    }

    void end(Ending ending) const {
        std::vector<std::pair<int, Subscriber<T>>> subscribers;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ending) return;
            state_->ending = ending;
            subscribers.swap(state_->subscribers);
        }
        for (const auto& entry : subscribers)
            sendEnding(entry.second, ending);
    }

    static void sendEnding(const Subscriber<T>& subscriber, const Ending& ending) {
        if (ending.error) {
            subscriber.sendError(*ending.error);
        } else {
            subscriber.sendCompleted();
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace tolvarin::core
