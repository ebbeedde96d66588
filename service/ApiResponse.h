/*
 * ApiResponse is the reply an endpoint builds: status, content type, body and an optional
 * Retry-After. The factories fill these fields in declaration order. error wraps the message as
 * {"error": message}.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarin::service {

struct ApiResponse {
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
    // Sent as Retry-After when set.
    std::optional<unsigned> retryAfterSeconds;

    // The dump is compact and keeps non-ASCII characters as they are. Invalid UTF-8 in a string is
    // replaced rather than thrown, so building a reply cannot fail on bad text.
    static ApiResponse json(const nlohmann::json& value, unsigned status = 200) {
        return {status, "application/json",
                value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::nullopt};
    }
    static ApiResponse html(std::string page, unsigned status = 200) {
        return {status, "text/html; charset=utf-8", std::move(page), std::nullopt};
    }
    static ApiResponse error(unsigned status, const std::string& message,
                             std::optional<unsigned> retryAfterSeconds = std::nullopt) {
        ApiResponse response = json({{"error", message}}, status);
        response.retryAfterSeconds = retryAfterSeconds;
        return response;
    }
};

}  // namespace tolvarin::service
