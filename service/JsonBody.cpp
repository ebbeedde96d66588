/*
 * Parses a request body into a JSON object, mapping excess nesting, malformed text and non-object
 * values to separate 400 errors.
 */
#include "JsonBody.h"

#include "ApiError.h"

namespace tolvarin::service::json_body {

namespace {

struct TooDeep {};

}  // namespace

nlohmann::json parseObject(std::string_view body) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(
            body,
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                // Throwing a private type aborts the parse at once. Exceptions are off, so a
                // syntax error instead yields a discarded value, checked below.
                if (depth > maximumDepth) throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        throw ApiError(400, "The JSON body is nested too deeply");
    }
    if (parsed.is_discarded()) throw ApiError(400, "The body is not valid JSON");
    if (!parsed.is_object()) throw ApiError(400, "The body must be a JSON object");
    return parsed;
}

}  // namespace tolvarin::service::json_body
