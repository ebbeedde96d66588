/*
 * Request keeps the parsed request body and refuses anything but a JSON object. Its accessors look
 * up a member by name and throw BadRequest naming that member when it is absent, has the wrong
 * JSON type, or, for integers, lies outside the range of int. The thrown message becomes the error
 * answer.
 */
#include "request.h"

#include <limits>

namespace tvlkeyctl {
namespace {

// Held as long long so the range checks compare within one wide signed type.
constexpr long long kIntMin = std::numeric_limits<int>::min();
constexpr long long kIntMax = std::numeric_limits<int>::max();

}  // namespace

Request::Request(nlohmann::json body) : body_(std::move(body)) {
    if (!body_.is_object()) throw BadRequest("the request must be one JSON object");
}

const nlohmann::json& Request::member(const char* name) const {
    const auto found = body_.find(name);
    if (found == body_.end()) throw BadRequest(std::string("missing member \"") + name + "\"");
    return *found;
}

std::string Request::text(const char* name) const {
    const nlohmann::json& value = member(name);
    if (!value.is_string())
        throw BadRequest(std::string("member \"") + name + "\" must be a string");
    return value.get<std::string>();
}

int Request::integer(const char* name) const {
    const nlohmann::json& value = member(name);
    // Large unsigned numbers are kept apart: read as signed, 18446744073709551615 would be -1.
    const bool inRange =
        value.is_number_unsigned()
            ? value.get<unsigned long long>() <= static_cast<unsigned long long>(kIntMax)
            : value.is_number_integer() && value.get<long long>() >= kIntMin &&
                  value.get<long long>() <= kIntMax;
    if (!inRange)
        throw BadRequest(std::string("member \"") + name + "\" must be an integer from " +
                         std::to_string(kIntMin) + " to " + std::to_string(kIntMax));
    // The range check above makes this conversion exact.
    return value.get<int>();
}

}  // namespace tvlkeyctl
