/*
 * Signs a user in over reactive signals and keeps the session alive. A login first proves the
 * password to the service with a salted, challenge-based hash. On an error other than a 422
 * refusal or a TLError it falls back to the local user store. After an online proof it brings the
 * local store in line with the account through deferred steps: onboarding, reset, reset data and
 * share key. The entered credentials serve a periodic session check whose period follows
 * authenticationCheckInterval. They are wiped on each new login and on destruction.
 */
#include "auth/TLAuthMgr.h"

#include <spdlog/spdlog.h>

#include <QRegularExpression>

#include <chrono>

#include "auth/TLError.h"
#include "net/TVLServerClient.h"
#include "signals/Scheduler.h"
#include "signals/SignalCombining.h"
#include "signals/TVLSignalOperators.h"
#include "signals/Timer.h"
#include "store/TVLUserStore.h"
#include "store/TextHelpers.h"
#include "util/Blank.h"

namespace tolvarin::core {

namespace {

using Step = Signal<QJsonValue>;

// A signal whose work is chosen when it is subscribed, from the state at that moment.
template <typename F, typename S = std::invoke_result_t<F>>
S deferred(F make) {
    using T = typename S::Value;
    // Each subscription calls make anew, so a step reads the store as the previous steps left it,
    // not as it was when the chain was built.
    return S([make](const Subscriber<T>& subscriber) {
        make().forwardTo(subscriber, [subscriber](const T& value) { subscriber.sendNext(value); });
    });
}

// Ids and challenges may come as numbers or texts; both are used as text.
std::optional<QString> textOf(const QJsonValue& value) {
    // Strings pass unchanged and numbers become integer text. Anything else, including a missing
    // member, gives nullopt.
    if (value.isString()) return value.toString();
    if (value.isDouble()) return QString::number(value.toInteger());
    return std::nullopt;
}

bool hasStatus(const Error& error, std::initializer_list<int> statuses) {
    for (int status : statuses)
        if (error.httpStatus == status) return true;
    return false;
}

}  // namespace

TLAuthMgr::TLAuthMgr(TVLUserStore& userStore, TVLServerClient& serverClient)
    : userStore_(userStore), serverClient_(serverClient) {
    // Each new interval setting maps to a fresh timer signal, and switchToLatest drops the
    // previous one. For example, 300 seconds gives a 300000 ms period. The negated comparison also
    // sends NaN to never().
    Signal<Signal<QDateTime>> tickSources =
        authenticationCheckInterval.signal().map([](double seconds) {
            // A period of zero or less would tick without pause; it stops the check instead.
            if (!(seconds > 0)) return Signal<QDateTime>::never();
            auto period = std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
            return interval(period, period / 2, mainThreadScheduler());
        });
    // Ticks are skipped while logged out or while a check is running. The flag is set before a
    // check starts and cleared when it completes, so ticks during a check start no other.
    sessionCheck_.reset(subscribe(
        switchToLatest(tickSources)
            .filter([this](const QDateTime&) { return loggedIn.get() && !sessionCheckRunning_; })
            .flattenMap([this](const QDateTime&) {
                sessionCheckRunning_ = true;
                return checkSessionOnce().doCompleted([this] { sessionCheckRunning_ = false; });
            })));
}

TLAuthMgr::~TLAuthMgr() {
    // The subscription is reset first, so no check can start while the credentials are being
    // wiped.
    sessionCheck_.reset();
    forgetEnteredCredentials();
}

TLAuthMgr& TLAuthMgr::sharedMgr() {
    static TLAuthMgr manager(TVLUserStore::sharedStore(), TVLServerClient::sharedTVLServerClient());
    return manager;
}

QString TLAuthMgr::authResponseWithSalt(const QString& salt, const QString& password,
                                        const QString& challenge) {
    // Computes sha512Base64(sha512Base64(password + salt) + challenge). The intermediate texts
    // derive from the password and are wiped before returning.
    QString salted = password + salt;
    QString inner = sha512Base64(salted);
    QString answered = inner + challenge;
    QString response = sha512Base64(answered);
    wipe(salted);
    wipe(inner);
    wipe(answered);
    return response;
}

Signal<QJsonValue> TLAuthMgr::startOnlineAuthWithUsername(const QString& username,
                                                          const QString& password) {
    return serverClient_.startNewSessionForUser(username).flattenMap(
        [this, username, password](const QJsonValue& answer) {
            std::optional<QString> challenge = textOf(answer[QLatin1String("challenge")]);
            std::optional<QString> salt = textOf(answer[QLatin1String("auth_salt")]);
            // A blank challenge or salt fails with a TLError, which authenticateUserWithUsername
            // passes on instead of trying the local store.
            if (!isNotBlank(challenge) || !isNotBlank(salt))
                return Step::fail(makeTLError(TLErrorCode::MissingChallenge,
                                              "The service sent no challenge for the sign-in"));
            QString response = authResponseWithSalt(*salt, password, *challenge);
            return serverClient_.sendResponse(response, username, *challenge)
                .doNext([this](const QJsonValue& session) {
                    sessionInfo_ = session.toObject();
                    serverClient_.setAuthToken(
                        textOf(sessionInfo_[QLatin1String("auth_token")]).value_or(QString()));
                    onlineAuth.set(true);
                });
        });
}

Signal<QJsonValue> TLAuthMgr::authenticateUserWithUsername(const QString& username,
                                                           const QString& password) {
    return startOnlineAuthWithUsername(username, password)
        .catchError([this, username, password](const Error& error) {
            // A 422 means the service refused the credentials. If the local store still accepts
            // them, its offline login is invalidated as well, and the error becomes
            // BadCredentials.
            if (error.httpStatus == 422) {
                if (userStore_.validateStoreWithEmail(username, password))
                    userStore_.invalidateOfflineLogin();
                return Step::fail(
                    makeTLError(TLErrorCode::BadCredentials,
                                "The service refused the e-mail address or password"));
            }
            // A malformed challenge is the service's answer, not a sign that it is unreachable.
            if (error.domain == kTLErrorDomain) return Step::fail(error);
            // Any other error, such as a network failure or another HTTP status, tries the local
            // store.
            return startOfflineAuthWithUsername(username, password);
        });
}

Signal<QJsonValue> TLAuthMgr::startOfflineAuthWithUsername(const QString& username,
                                                           const QString& password) {
    // This runs at subscription. On success it fills the store and the login state and completes
    // without a value. On failure it sends OfflineFailed and changes nothing.
    return Step([this, username, password](const Subscriber<QJsonValue>& subscriber) {
        if (!userStore_.validateStoreWithEmail(username, password)) {
            SPDLOG_INFO("Failed to authenticate using local user store.  Can not do offline login");
            subscriber.sendError(makeTLError(TLErrorCode::OfflineFailed,
                                             "The local store does not accept these credentials"));
            return;
        }
        userStore_.setEmail(username);
        userStore_.setPassword(password);
        onlineAuth.set(false);
        loggedInUser.set(username);
        loginSucceeded();
        loggedIn.set(true);
        subscriber.sendCompleted();
    });
}

Signal<TLAuthMgr::LoginResult> TLAuthMgr::startLoginWithUsername(const QString& username,
                                                                 const QString& password) {
    using Result = Signal<LoginResult>;
    return Result([this, username, password](const Subscriber<LoginResult>& subscriber) {
        // The store is read fresh, and the earlier entered password is wiped before the new one is
        // kept for the session check. The flags start from a signed-out state.
        userStore_.readStore();
        TVLUserStore::enableOptimizationKeys();
        forgetEnteredCredentials();
        enteredPassword_ = password;
        enteredEmail_ = username;
        loggingIn.set(true);
        loggedIn.set(false);
        userOnboard.set(false);
        onlineAuth.set(false);

        // Runs after an online proof. It fetches the account, refreshes the store, then runs the
        // four setup steps in the order written, each deferred until the one before it.
        auto afterOnlineProof = [this, username, password](const QJsonValue&) {
            return serverClient_.getAuthenticatedUserInfo().flattenMap(
                [this, username, password](const QJsonValue& user) {
                    updateUserStoreWithDict(user.toObject());
                    userStore_.setPassword(password);
                    userStore_.setEmail(username);
                    return startOnboardIfNeeded()
                        .then([this] { return startResetIfNeededIfNeeded(); })
                        .then([this] { return setupResetDataIfNeeded(); })
                        .then([this] { return setupShekIfNeeded(); })
                        .then([this, username] {
                            loggedIn.set(true);
                            loggedInUser.set(username);
                            loginSucceeded();
                            // The result carries a recovery code only when onboarding ran in this
                            // login, since userOnboard was set to false above. Otherwise the
                            // result stays empty.
                            LoginResult result;
                            if (userOnboard.get())
                                result = QJsonObject{
                                    {QStringLiteral("recoverycode"), recoveryCode_.value_or("")}};
                            return Result::just(result);
                        });
                });
        };
        // An offline proof sends no value, so the online steps never start.
        Result sequence =
            authenticateUserWithUsername(username, password).flattenMap(afterOnlineProof) |
            ensure([this] {
                // Undoes the setup above: the optimization keys enabled at the start are turned
                // off and loggingIn is cleared.
                TVLUserStore::disableOptimizationKeys();
                loggingIn.set(false);
            });
        sequence.forwardTo(subscriber,
                           [subscriber](const LoginResult& value) { subscriber.sendNext(value); });
    });
}

void TLAuthMgr::updateUserStoreWithDict(const QJsonObject& user) {
    std::optional<QString> id = textOf(user[QLatin1String("id")]);
    // A missing id, or one that differs from the stored user, is treated as another account. The
    // old store is deleted and the credentials cleared before the new values are written.
    if (!id || userStore_.userid() != id) unlink();
    // Members absent from the reply are stored as nullopt.
    auto text = [&user](const char* member) { return textOf(user[QLatin1String(member)]); };
    userStore_.setUserid(id);
    userStore_.setKey_salt(text("key_salt"));
    userStore_.setWrapped_pk(text("packing_key"));
    userStore_.setWrapped_ak(text("access_key"));
    userStore_.setFirstName(text("first_name"));
    userStore_.setShekid(text("share_key_id"));
    userStore_.setPubkey(text("public_key"));
    userStore_.setEffectiveMountPoint(text("effective_mount_point"));
    QJsonValue blob = user[QLatin1String("user_blob")];
    // Only a user_blob object yields a key blob. Otherwise an empty text, not nullopt, is stored.
    userStore_.setKeyblob(blob.isObject() ? textOf(blob[QLatin1String("blob")]) : QString());
}

QJsonObject TLAuthMgr::accountUpload() const {
    // The three keys are taken in this order, and the first missing one ends the upload early.
    // With no packing_key, the upload holds only access_key and no user_blob or share_key_id.
    const std::pair<const char*, std::optional<QString>> members[] = {
        {"access_key", userStore_.wrapped_ak()},
        {"packing_key", userStore_.wrapped_pk()},
        {"public_key", userStore_.pubkey()},
    };
    QJsonObject user;
    for (const auto& [name, value] : members) {
        if (!value) return QJsonObject{{QStringLiteral("user"), user}};
        user.insert(QLatin1String(name), *value);
    }
    QJsonObject blob;
    // A blank key blob still sends an empty user_blob object.
    if (std::optional<QString> keyblob = userStore_.keyblob(); isNotBlank(keyblob))
        blob.insert(QStringLiteral("blob"), *keyblob);
    user.insert(QStringLiteral("user_blob"), blob);
    if (std::optional<QString> shekid = userStore_.shekid())
        user.insert(QStringLiteral("share_key_id"), *shekid);
    return QJsonObject{{QStringLiteral("user"), user}};
}

Signal<QJsonValue> TLAuthMgr::uploadUserStoreDataToServer() {
    // Deferred, so the upload reflects the store after the preceding steps changed it.
    return deferred([this] { return serverClient_.updateUserInfoWithDict(accountUpload()); });
}

Signal<QJsonValue> TLAuthMgr::startOnboardIfNeeded() {
    return deferred([this] {
        // An account that already has a key blob needs no onboarding.
        if (isNotBlank(userStore_.keyblob())) return Step::empty();
        if (!userStore_.generateNewStore())
            return Step::fail(makeTLError(TLErrorCode::KeysUnavailable,
                                          "The account's keys could not be generated"));
        return uploadUserStoreDataToServer().then([this] {
            QString code, wrappedPK, keyid;
            // recoveryCode_ is set before the check, so it holds the new code even when wrapping
            // fails.
            bool wrapped = userStore_.generateRecoveryCode(code, wrappedPK, keyid);
            recoveryCode_ = code;
            if (!wrapped)
                return Step::fail(makeTLError(TLErrorCode::KeysUnavailable,
                                              "The recovery code could not be made"));
            return serverClient_.uploadRecoveryKey(wrappedPK, keyid).doCompleted([this] {
                // userOnboard becomes true only after the recovery key upload completes.
                // startLoginWithUsername reads it to return the code.
                userOnboard.set(true);
            });
        });
    });
}

Signal<QJsonValue> TLAuthMgr::startResetIfNeededIfNeeded() {
    return deferred([this] {
        // If the entered password opens the stored keys, there is nothing to reset.
        if (userStore_.validateStoreWithPassword(enteredPassword_)) return Step::empty();
        auto needsRecovery = [] {
            return Step::fail(makeTLError(TLErrorCode::NeedsRecovery,
                                          "The account's keys do not open with this password; "
                                          "use the recovery code"));
        };
        // Without reset data the keys cannot be reset here, and the user is sent to the recovery
        // code.
        if (!isNotBlank(userStore_.reset_pk())) return needsRecovery();
        return serverClient_.getResetKey().flattenMap(
            [this, needsRecovery](const QJsonValue& answer) {
                QString resetKey = textOf(answer[QLatin1String("key")]).value_or(QString());
                // A key that does not reset the store, including a missing one read as empty text,
                // gives NeedsRecovery. A successful reset is uploaded.
                if (!userStore_.doResetWithRK(resetKey)) return needsRecovery();
                return uploadUserStoreDataToServer();
            });
    });
}

Signal<QJsonValue> TLAuthMgr::setupResetDataIfNeeded() {
    return deferred([this] {
        // Reset data is made only while reset_pk is blank. A blank key from the service leaves it
        // blank, and the step completes empty either way.
        if (isNotBlank(userStore_.reset_pk())) return Step::empty();
        return serverClient_.getResetKey().flattenMap([this](const QJsonValue& answer) {
            std::optional<QString> resetKey = textOf(answer[QLatin1String("key")]);
            if (isNotBlank(resetKey)) userStore_.generateResetPKwithRK(*resetKey);
            return Step::empty();
        });
    });
}

Signal<QJsonValue> TLAuthMgr::setupShekIfNeeded() {
    return deferred([this] {
        QString blobShekId;
        // The share key id inside the key blob is compared with the stored one. A blank stored id
        // or a mismatch makes a new share key, which is written into the blob and uploaded.
        userStore_.unwrapShek(&blobShekId);
        std::optional<QString> shekid = userStore_.shekid();
        if (isNotBlank(shekid) && *shekid == blobShekId) return Step::empty();
        QString keyblob, newShekId;
        if (!userStore_.updateShekIntoBlob(keyblob, newShekId))
            return Step::fail(
                makeTLError(TLErrorCode::KeysUnavailable, "A new share key could not be made"));
        userStore_.setKeyblob(keyblob);
        userStore_.setShekid(newShekId);
        return uploadUserStoreDataToServer();
    });
}

Signal<bool> TLAuthMgr::stillAuthenticated() {
    // Only a 401 counts as signed out. Any other failure, such as a 500 or an unreachable service,
    // yields true, so no new sign-in is tried.
    return serverClient_.getAuthenticatedUserInfo()
        .map([](const QJsonValue&) { return true; })
        .catchError([](const Error& error) { return Signal<bool>::just(error.httpStatus != 401); });
}

Signal<QJsonValue> TLAuthMgr::checkSessionOnce() {
    return stillAuthenticated().flattenMap([this](bool authenticated) {
        // A new sign-in is tried only when the session has ended and both entered credentials are
        // still held.
        if (authenticated || !enteredEmail_ || !enteredPassword_) return Step::empty();
        SPDLOG_INFO("The session of {} has ended; signing in again", enteredEmail_->toStdString());
        return startOnlineAuthWithUsername(*enteredEmail_, *enteredPassword_)
            .catchError([this](const Error& error) {
                // A 401 or 422 on the new sign-in logs out. Other failures leave the state as it
                // is until the next tick.
                if (hasStatus(error, {401, 422})) logout();
                return Step::empty();
            });
    }) | catchErrors();
}

bool TLAuthMgr::doRecoveryWithKey(const QString& recoveryKey, const QString& code) {
    // The store takes the code first and the key second.
    return userStore_.doDisasterRecoveryWithCode(code, recoveryKey);
}

Signal<QJsonValue> TLAuthMgr::startDisasterRecoveryWithCode(const QString& code) {
    return deferred([this, code] {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        // Whitespace is stripped first; for example, "AB12 CD34\n" becomes "AB12CD34". A code
        // without a readable key id fails before any request.
        QString cleaned = QString(code).remove(blanks);
        std::optional<QString> keyid = TVLUserStore::getKeyidFromCode(cleaned);
        auto failed = [] {
            return Step::fail(makeTLError(TLErrorCode::RecoveryFailed,
                                          "The recovery code did not restore the keys"));
        };
        if (!isNotBlank(keyid)) return failed();
        return serverClient_.getRecoveryKey(*keyid).flattenMap(
            [this, cleaned, failed](const QJsonValue& answer) {
                QString key = textOf(answer[QLatin1String("key")]).value_or(QString());
                if (!doRecoveryWithKey(key, cleaned)) return failed();
                return uploadUserStoreDataToServer();
            });
    });
}

void TLAuthMgr::logout() {
    // Only the session is dropped; the store and the entered credentials stay. With loggedIn
    // false, the periodic check skips its ticks.
    serverClient_.setAuthToken(QString());
    loggedIn.set(false);
}

void TLAuthMgr::unlink() {
    // Unlike logout, this deletes the local store as well as the credentials.
    userStore_.deleteStore();
    clearCredentials();
}

void TLAuthMgr::forgetEnteredCredentials() {
    wipe(enteredPassword_);
    enteredEmail_.reset();
}

}  // namespace tolvarin::core
