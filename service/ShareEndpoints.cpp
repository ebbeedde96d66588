/*
 * Maps the share routes, all for signed-in users, onto the share store. When a share is newly
 * requested or updated, it tells the other party through the push hub. Share ids come from the
 * path's single capture, and an id that does not parse answers 404, as an unknown id does.
 */
#include "ShareEndpoints.h"

#include "ApiError.h"
#include "IdText.h"
#include "RequestParameters.h"

namespace tolvarin::service {

using Access = ApiRouter::Access;

namespace {

std::int64_t shareIdFrom(const std::string& text) {
    auto id = id_text::parse(text);
    if (!id) throw ApiError(404, "No such share");
    return *id;
}

}  // namespace

void ShareEndpoints::addRoutes(ApiRouter& router) {
    router.add("GET", "/shares", Access::signedIn, [this](const ApiRequest& request, const auto&) {
        return ApiResponse::json(shares_.list(request.userId));
    });
    router.add("POST", "/shares", Access::signedIn,
               [this](const ApiRequest& request, const auto&) { return requestShare(request); });
    router.add("GET", "/shares/*", Access::signedIn,
               [this](const ApiRequest& request, const auto& captures) {
                   return ApiResponse::json(shares_.get(request.userId, shareIdFrom(captures[0])));
               });
    router.add("PUT", "/shares/*", Access::signedIn,
               [this](const ApiRequest& request, const auto& captures) {
                   return updateShare(request, captures[0]);
               });
}

ApiResponse ShareEndpoints::requestShare(const ApiRequest& request) {
    // `sharer_id` names the requester in the client's request; the session already says who
    // that is, so the member is not trusted.
    ShareStore::Request shareRequest{
        request_parameters::requiredText(request.parameters, "key_id"),
        request_parameters::optionalText(request.parameters, "key_type").value_or("shek"),
        request_parameters::optionalText(request.parameters, "path"),
    };
    auto created = shares_.request(request.userId, shareRequest);
    // A push goes out only for a first request, and only when the key has a known owner. Repeating
    // a request, or asking for a key nobody has registered, notifies no one.
    if (created.isNew && created.sharerId)
        pushHub_.publish(*created.sharerId, "share_request",
                         created.share["id"].get<std::int64_t>());
    // 201 marks a share recorded by this request; 200 returns the one recorded by an earlier
    // request for the same key.
    return ApiResponse::json(created.share, created.isNew ? 201 : 200);
}

ApiResponse ShareEndpoints::updateShare(const ApiRequest& request, const std::string& shareId) {
    auto id = shareIdFrom(shareId);
    auto updated = shares_.update(request.userId, id, request.parameters);
    // The store throws for anyone but the sharer, so this push only goes out after the sharer has
    // changed the share, and it goes to the sharee.
    pushHub_.publish(updated.shareeId, "share_updated", id);
    return ApiResponse::json(updated.share);
}

}  // namespace tolvarin::service
