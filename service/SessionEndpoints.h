#pragma once

#include "AccountStore.h"
#include "ApiRouter.h"
#include "ChallengeBook.h"
#include "ConnectionBook.h"
#include "ServiceLimits.h"
#include "SessionStore.h"
#include "SignInThrottle.h"

#include <string>

namespace tolvarin::service {

// The challenge–response sign-in: GET /sessions/new and POST /sessions, with wrong passwords
// slowed down; DELETE /sessions signs the account out everywhere.
class SessionEndpoints {
public:
    SessionEndpoints(AccountStore& accounts, SessionStore& sessions, ConnectionBook& connections,
                     std::string serviceSecret, const ServiceLimits& limits)
        : accounts_(accounts),
          sessions_(sessions),
          connections_(connections),
          serviceSecret_(std::move(serviceSecret)),
          challenges_(limits.maxChallenges),
          throttle_(limits.signInFreeFailures, limits.signInFreeFailuresPerAddress,
                    std::chrono::seconds(limits.signInMaxDelaySeconds)) {}

    void addRoutes(ApiRouter& router);

private:
    ApiResponse startSession(const ApiRequest& request);
    ApiResponse answerChallenge(const ApiRequest& request);
    ApiResponse signOutEverywhere(const ApiRequest& request);
    // A salt for an e-mail without an account: stable and shaped like a real one, so the
    // answer does not reveal whether the account exists.
    std::string decoySalt(const std::string& email) const;

    AccountStore& accounts_;
    SessionStore& sessions_;
    ConnectionBook& connections_;
    std::string serviceSecret_;
    ChallengeBook challenges_;
    SignInThrottle throttle_;
};

}  // namespace tolvarin::service
