#pragma once

#include <QString>

#include "app/ApplicationInfo.h"
#include "signals/Error.h"

namespace tolvarin::core {

// The authentication manager's errors; errors of the service client pass through unchanged.
enum class TLErrorCode : int {
    MissingChallenge = 107,  // GET /sessions/new lacked challenge or auth_salt
    BadCredentials = 108,    // the service answered 422 to the sign-in
    NeedsRecovery = 109,    // the keys neither open with the password nor repair with the reset key
    RecoveryFailed = 110,   // disaster recovery with the recovery code failed
    OfflineFailed = 111,    // the local store does not accept these credentials
    KeysUnavailable = 112,  // new key data could not be made, so nothing is uploaded
};

// The domain of these errors: the application's identifier.
inline const QString kTLErrorDomain = QLatin1String(kApplicationIdentifier);

inline Error makeTLError(TLErrorCode code, QString message) {
    return Error{kTLErrorDomain, static_cast<int>(code), std::move(message)};
}

inline bool isTLError(const Error& error, TLErrorCode code) {
    return error.domain == kTLErrorDomain && error.code == static_cast<int>(code);
}

}  // namespace tolvarin::core
