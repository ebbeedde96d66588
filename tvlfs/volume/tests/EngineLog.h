#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <rlog/RLogNode.h>

namespace tvlfs {

namespace volume_test {

// Collects what the engine logs on its error channel while the object lives.
class ErrorChannelLog : public rlog::RLogNode {
public:
    ErrorChannelLog();
    ~ErrorChannelLog() override;

    void publish(const rlog::RLogData& data) override;
    // Messages that contain text.
    std::vector<std::string> matching(const std::string& text) const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> messages_;
};

}  // namespace volume_test

}  // namespace tvlfs
