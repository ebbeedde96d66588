/*
 * Keeps weak references to push subscribers for each user channel and fans a published event out
 * to them as one ready-made frame. Subscribe and unsubscribe prune expired references under the
 * mutex. Publish copies the live subscribers out under the lock and delivers after releasing it,
 * so no subscriber's deliver runs with the hub locked.
 */
#include "PushHub.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tolvarin::service {

std::string PushHub::channelFor(std::int64_t userId) {
    // For example, user 42 gets channel "user-42".
    return "user-" + std::to_string(userId);
}

void PushHub::subscribe(const std::string& channel,
                        const std::shared_ptr<PushSubscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    auto& subscribers = channels_[channel];
    // Drops expired entries and any earlier entry for the same subscriber, so subscribing twice
    // leaves one entry and one delivery.
    std::erase_if(subscribers, [&](const auto& weak) {
        auto live = weak.lock();
        return !live || live == subscriber;
    });
    subscribers.push_back(subscriber);
}

void PushHub::unsubscribe(const std::string& channel, const PushSubscriber* subscriber) {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(channel);
    if (found == channels_.end()) return;
    std::erase_if(found->second, [&](const auto& weak) {
        auto live = weak.lock();
        return !live || live.get() == subscriber;
    });
    // A channel with no subscribers left keeps no map entry.
    if (found->second.empty()) channels_.erase(found);
}

void PushHub::publish(std::int64_t userId, std::string_view messageType, std::int64_t shareId) {
    std::string channel = channelFor(userId);
    // The share id is sent as text, and the data object is dumped into a string inside the outer
    // frame.
    nlohmann::json data = {{"message_type", messageType}, {"share_id", std::to_string(shareId)}};
    std::string frame =
        nlohmann::json{{"event", eventName}, {"channel", channel}, {"data", data.dump()}}.dump();

    std::vector<std::shared_ptr<PushSubscriber>> receivers;
    {
        std::lock_guard lock(mutex_);
        auto found = channels_.find(channel);
        if (found == channels_.end()) return;
        for (const auto& weak : found->second) {
            if (auto live = weak.lock()) receivers.push_back(std::move(live));
        }
    }
    for (const auto& receiver : receivers)
        receiver->deliver(frame);
}

}  // namespace tolvarin::service
