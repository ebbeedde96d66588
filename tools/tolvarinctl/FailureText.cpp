/*
 * Turns a sign-in or recovery error into one line for the user. TL-domain errors get a fixed text
 * for each known code, naming the e-mail address or the service's base URL. Server-client errors
 * without an HTTP response read as an unreachable service, and any other error with a response
 * reports its status. Everything else falls back to the error's message, or its description when
 * the message is empty.
 */
#include "FailureText.h"

#include "auth/TLError.h"
#include "net/TVLServerClient.h"

namespace tolvarin::app {

using core::TLErrorCode;

QString failureText(const core::Error& error, const QString& email) {
    const QString service = core::TVLServerClient::sharedTVLServerClient().baseUrl();
    if (error.domain == core::kTLErrorDomain) {
        // Codes not listed here return the error's own message.
        switch (static_cast<TLErrorCode>(error.code)) {
            case TLErrorCode::MissingChallenge:
                return QStringLiteral(
                           "the service at %1 gave an incomplete sign-in answer; try "
                           "again later")
                    .arg(service);
            case TLErrorCode::BadCredentials:
                return QStringLiteral("wrong e-mail address or password for %1").arg(email);
            case TLErrorCode::NeedsRecovery:
                return QStringLiteral(
                           "the keys of %1 do not open with this password; recover "
                           "them with your recovery code: tolvarinctl recover --email "
                           "%1")
                    .arg(email);
            case TLErrorCode::RecoveryFailed:
                return QStringLiteral(
                           "recovery failed: the recovery code does not fit %1; "
                           "check the code")
                    .arg(email);
            case TLErrorCode::OfflineFailed:
                return QStringLiteral(
                           "cannot sign in %1: the service at %2 cannot be reached "
                           "and no account data on this computer accepts this "
                           "password")
                    .arg(email, service);
            default:
                return error.message;
        }
    }
    // This check comes before the HTTP check, so only server-client errors without a response say
    // the service cannot be reached.
    if (error.domain == QLatin1String(core::kServerClientErrorDomain) && !error.hasHttpResponse()) {
        return QStringLiteral("cannot reach the service at %1: %2").arg(service, error.message);
    }
    if (error.hasHttpResponse()) {
        return QStringLiteral("the service at %1 refused the request (HTTP status %2)")
            .arg(service)
            .arg(error.httpStatus);
    }
    return error.message.isEmpty() ? error.description() : error.message;
}

}  // namespace tolvarin::app
