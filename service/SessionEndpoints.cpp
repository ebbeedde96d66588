/*
 * Serves the sign-in exchange: the client first fetches a one-use challenge and the account's auth
 * salt, then posts the password hash of the verifier joined with that challenge, and a match opens
 * a session token. The throttle is checked first on each answer and is fed every failure. Signing
 * out drops all of the account's sessions and push connections.
 */
#include "SessionEndpoints.h"

#include "ApiError.h"
#include "CryptoText.h"
#include "EmailAddress.h"
#include "RequestParameters.h"

namespace tolvarin::service {

using request_parameters::requiredText;

void SessionEndpoints::addRoutes(ApiRouter& router) {
    router.add("GET", "/sessions/new", ApiRouter::Access::anyone,
               [this](const ApiRequest& request, const auto&) { return startSession(request); });
    router.add("POST", "/sessions", ApiRouter::Access::anyone,
               [this](const ApiRequest& request, const auto&) { return answerChallenge(request); });
    router.add(
        "DELETE", "/sessions", ApiRouter::Access::signedIn,
        [this](const ApiRequest& request, const auto&) { return signOutEverywhere(request); });
}

ApiResponse SessionEndpoints::startSession(const ApiRequest& request) {
    std::string email = requiredText(request.parameters, "email");
    auto credentials = accounts_.credentials(email);
    std::string salt = credentials ? credentials->authSalt : decoySalt(email);
    // A challenge is issued even for an e-mail without an account; redeeming it later fails at the
    // credentials check with the same 422 as a wrong password.
    return ApiResponse::json({{"challenge", challenges_.issue(email)}, {"auth_salt", salt}});
}

ApiResponse SessionEndpoints::answerChallenge(const ApiRequest& request) {
    std::string email = requiredText(request.parameters, "email");
    std::string challenge = requiredText(request.parameters, "challenge");
    std::string response = requiredText(request.parameters, "response");

    // A wait is told apart from a wrong password: the client takes 422 as a wrong password.
    if (auto wait = throttle_.wait(email, request.peer))
        throw ApiError(
            429, "Too many wrong passwords: try again in " + std::to_string(wait->count()) + " s",
            static_cast<unsigned>(wait->count()));

    // The challenge is spent before the password is checked, so each one allows one guess.
    bool challengeValid = challenges_.redeem(challenge, email);
    auto credentials = accounts_.credentials(email);
    // An unknown account and a spent or foreign challenge both answer the same 422 as a wrong
    // password and both count as a failure, so the reply does not tell whether the e-mail is
    // registered.
    if (!challengeValid || !credentials) {
        throttle_.failed(email, request.peer);
        throw ApiError(422, "Invalid e-mail address or password");
    }

    // The expected response is the password hash of the stored verifier followed by the challenge
    // text. The constant-time comparison keeps the time taken from showing how much of the
    // response matched.
    SecureBuffer answered(credentials->verifier.view());
    answered.append(challenge);
    if (!crypto_text::equalInConstantTime(crypto_text::passwordHash(answered.view()), response)) {
        throttle_.failed(email, request.peer);
        throw ApiError(422, "Invalid e-mail address or password");
    }
    throttle_.succeeded(email);

    return ApiResponse::json({
        {"auth_token", sessions_.open(credentials->userId)},
        {"pusher_key", accounts_.pusherKey(credentials->userId)},
        {"user_id", credentials->userId},
    });
}

ApiResponse SessionEndpoints::signOutEverywhere(const ApiRequest& request) {
    sessions_.closeAll(request.userId);
    // Live push connections are closed as well as the tokens, so clients already connected are cut
    // off too, not only later requests.
    connections_.closePush(request.userId);
    return ApiResponse::json(nlohmann::json::object());
}

std::string SessionEndpoints::decoySalt(const std::string& email) const {
    return crypto_text::hmacBase64(serviceSecret_, foldedEmail(email), 16);
}

}  // namespace tolvarin::service
