/*
 * Turns a raw HTTP method, target, content type and body into an ApiRequest. The path is split on
 * '/' and each segment is decoded. The query string fills the parameters first, and the body's
 * members are then written over them. Malformed input in any part is a 400 ApiError.
 */
#include "ApiRequestReader.h"

#include "ApiError.h"
#include "FormCodec.h"
#include "JsonBody.h"

namespace tolvarin::service::api_request_reader {

namespace {

// Empty segments are dropped, so "//users//7/" gives {"users", "7"}. A segment that fails to
// decode rejects the whole request.
std::vector<std::string> decodeSegments(std::string_view path) {
    std::vector<std::string> segments;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty()) continue;
        auto decoded = form_codec::decode(segment, false);
        if (!decoded) throw ApiError(400, "The request path is malformed");
        segments.push_back(std::move(*decoded));
    }
    return segments;
}

bool isFormData(std::string_view contentType) {
    // Only the media type before any ';' is compared, so "application/x-www-form-urlencoded;
    // charset=utf-8" counts as form data. Any other type, or none, is parsed as JSON.
    return contentType.substr(0, contentType.find(';')) == "application/x-www-form-urlencoded";
}

}  // namespace

ApiRequest read(std::string_view method, std::string_view target, std::string_view contentType,
                std::string_view body) {
    ApiRequest request;
    request.method = std::string(method);
    auto question = target.find('?');
    request.segments = decodeSegments(target.substr(0, question));
    if (question != std::string_view::npos) {
        auto query = form_codec::parseFields(target.substr(question + 1));
        if (!query) throw ApiError(400, "The query string is malformed");
        request.parameters = std::move(*query);
    }
    // With no body the content type is never consulted, so a GET without a Content-Type header
    // still works.
    if (body.empty()) return request;

    nlohmann::json bodyMembers;
    if (isFormData(contentType)) {
        auto fields = form_codec::parseFields(body);
        if (!fields) throw ApiError(400, "The form data is malformed");
        bodyMembers = std::move(*fields);
    } else {
        bodyMembers = json_body::parseObject(body);
    }
    // A body member replaces a query member of the same name: "?id=1" with body {"id":2} leaves id
    // as 2.
    for (auto& [name, value] : bodyMembers.items())
        request.parameters[name] = std::move(value);
    return request;
}

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace tolvarin::service::api_request_reader
