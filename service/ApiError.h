#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tolvarin::service {

// A request that cannot be served, with the HTTP status that says why.
class ApiError : public std::runtime_error {
public:
    ApiError(unsigned status, const std::string& message,
             std::optional<unsigned> retryAfterSeconds = std::nullopt)
        : std::runtime_error(message), status_(status), retryAfterSeconds_(retryAfterSeconds) {}
    unsigned status() const { return status_; }
    // When a refusal ends by itself: the seconds a client should wait before it asks again.
    std::optional<unsigned> retryAfterSeconds() const { return retryAfterSeconds_; }

private:
    unsigned status_;
    std::optional<unsigned> retryAfterSeconds_;
};

}  // namespace tolvarin::service
