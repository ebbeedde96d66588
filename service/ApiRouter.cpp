/*
 * Routes requests to handlers by method and path pattern. Each pattern segment "*" captures the
 * matching request segment. handle turns every exception into a JSON error response, and dispatch
 * throws. Routes are tried in the order add registered them, and the first one whose path and
 * method both match wins. For signed-in routes the session token is checked before the handler
 * runs.
 */
#include "ApiRouter.h"

#include "ApiError.h"
#include "DatabaseError.h"

#include <iostream>
#include <sstream>

namespace tolvarin::service {

namespace {

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> segments;
    std::stringstream stream(path);
    std::string segment;
    while (std::getline(stream, segment, '/')) {
        if (!segment.empty()) segments.push_back(segment);
    }
    return segments;
}

// Pattern {"users", "*", "keys"} against {"users", "7", "keys"} matches with captures {"7"}.
// Captures are cleared on every attempt, so a partial fill from an earlier failed route never
// leaks into a later one.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
             ApiRouter::Captures& captures) {
    if (pattern.size() != segments.size()) return false;
    captures.clear();
    for (std::size_t index = 0; index < pattern.size(); ++index) {
        if (pattern[index] == "*")
            captures.push_back(segments[index]);
        else if (pattern[index] != segments[index])
            return false;
    }
    return true;
}

}  // namespace

void ApiRouter::add(std::string method, const std::string& pattern, Access access,
                    Handler handler) {
    routes_.push_back(Route{std::move(method), splitPath(pattern), access, std::move(handler)});
}

// ApiError is caught before std::exception. It derives from runtime_error, so the other order
// would turn every deliberate 4xx into a 500. A json exception, for example from a parameter of
// the wrong type, is blamed on the request as a 400.
ApiResponse ApiRouter::handle(ApiRequest request) const {
    try {
        return dispatch(request);
    } catch (const ApiError& error) {
        return ApiResponse::error(error.status(), error.what(), error.retryAfterSeconds());
    } catch (const nlohmann::json::exception& error) {
        return ApiResponse::error(400, std::string("Malformed request: ") + error.what());
    } catch (const DatabaseError& error) {
        std::cerr << "database error: " << error.what() << std::endl;
        return ApiResponse::error(500, "The service could not complete the request");
    } catch (const std::exception& error) {
        std::cerr << "internal error: " << error.what() << std::endl;
        return ApiResponse::error(500, "The service could not complete the request");
    }
}

ApiResponse ApiRouter::dispatch(ApiRequest& request) const {
    // pathKnown separates a path served under another method, which is a 405, from a path no route
    // has, which is a 404.
    bool pathKnown = false;
    Captures captures;
    for (const auto& route : routes_) {
        if (!matches(route.pattern, request.segments, captures)) continue;
        pathKnown = true;
        if (route.method != request.method) continue;
        if (route.access == Access::signedIn) {
            // The token is only looked up after the method matches as well. A missing, non-string
            // or unknown auth_token is the same 401.
            const auto& token = request.parameters.value("auth_token", nlohmann::json());
            auto userId =
                token.is_string() ? sessions_.userFor(token.get<std::string>()) : std::nullopt;
            if (!userId)
                throw ApiError(401,
                               "Sign in first: the session token is missing, unknown or expired");
            request.userId = *userId;
            // userId is set before onSignedIn runs, and an ApiError thrown by onSignedIn stops the
            // handler. request is passed by reference, so the handler sees the id.
            if (request.onSignedIn) request.onSignedIn(*userId);
        }
        return route.handler(request, captures);
    }
    if (pathKnown) throw ApiError(405, "Method " + request.method + " is not allowed here");
    throw ApiError(404, "No such resource");
}

}  // namespace tolvarin::service
