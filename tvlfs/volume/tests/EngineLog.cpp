/*
 * Subscribes this rlog node to the global "error" channel on construction and keeps a copy of each
 * message published there. Tests then search the stored messages by substring. The destructor
 * calls the base node's clear().
 */
#include "EngineLog.h"

#include <rlog/RLogChannel.h>

namespace tvlfs {

namespace volume_test {

ErrorChannelLog::ErrorChannelLog() {
    rlog::RLogNode* channel = rlog::GetGlobalChannel("error");
    addPublisher(channel);
    channel->isInterested(this, true);
}

ErrorChannelLog::~ErrorChannelLog() {
    clear();
}

// Runs on whichever thread logs, so the append is taken under the same lock as matching(). A null
// message is stored as an empty string.
void ErrorChannelLog::publish(const rlog::RLogData& data) {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.emplace_back(data.msg ? data.msg : "");
}

// Returns copies, so the caller can inspect them after the lock is released.
std::vector<std::string> ErrorChannelLog::matching(const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> found;
    for (const std::string& message : messages_)
        if (message.find(text) != std::string::npos) found.push_back(message);
    return found;
}

}  // namespace volume_test

}  // namespace tvlfs
