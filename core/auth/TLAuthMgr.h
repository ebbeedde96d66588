#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

#include "signals/Disposable.h"
#include "signals/ObservableProperty.h"
#include "signals/Signal.h"

namespace tolvarin::core {

class TVLServerClient;
class TVLUserStore;

// Signs a user in by challenge and response, or offline against the local store; brings the
// store up to date from the service with the account's one-time and repair steps on the way;
// keeps the session checked on a timer. Lives on the main thread, where the service client
// answers and the timer ticks; it must outlive the signals it hands out.
class TLAuthMgr {
public:
    // {"recoverycode": code} after an onboarding sign-in, nothing after any other.
    using LoginResult = std::optional<QJsonObject>;

    TLAuthMgr(TVLUserStore& userStore, TVLServerClient& serverClient);
    virtual ~TLAuthMgr();
    TLAuthMgr(const TLAuthMgr&) = delete;
    TLAuthMgr& operator=(const TLAuthMgr&) = delete;

    // On the shared store and the shared service client.
    static TLAuthMgr& sharedMgr();

    TVLUserStore& userStore() const { return userStore_; }
    TVLServerClient& serverClient() const { return serverClient_; }

    ObservableProperty<bool> loggedIn{false};
    ObservableProperty<bool> loggingIn{false};
    ObservableProperty<bool> onlineAuth{false};
    ObservableProperty<bool> userOnboard{false};
    ObservableProperty<std::optional<QString>> loggedInUser;
    // Seconds between session checks.
    ObservableProperty<double> authenticationCheckInterval{60};

    const std::optional<QString>& enteredEmail() const { return enteredEmail_; }
    const QJsonObject& sessionInfo() const { return sessionInfo_; }
    const std::optional<QString>& recoveryCode() const { return recoveryCode_; }

    // The whole sign-in; sends one value at its end, none after an offline sign-in.
    Signal<LoginResult> startLoginWithUsername(const QString& username, const QString& password);
    // Online proof; offline proof when the service cannot be reached or fails otherwise.
    Signal<QJsonValue> authenticateUserWithUsername(const QString& username,
                                                    const QString& password);
    // Sends the session object.
    Signal<QJsonValue> startOnlineAuthWithUsername(const QString& username,
                                                   const QString& password);
    // Completes without a value.
    Signal<QJsonValue> startOfflineAuthWithUsername(const QString& username,
                                                    const QString& password);
    // Re-wraps the keys for the store's password with the recovery code and uploads them.
    Signal<QJsonValue> startDisasterRecoveryWithCode(const QString& code);
    Signal<QJsonValue> uploadUserStoreDataToServer();

    Signal<QJsonValue> startOnboardIfNeeded();
    Signal<QJsonValue> startResetIfNeededIfNeeded();
    Signal<QJsonValue> setupResetDataIfNeeded();
    Signal<QJsonValue> setupShekIfNeeded();

    static QString authResponseWithSalt(const QString& salt, const QString& password,
                                        const QString& challenge);
    // The body of PUT /user from the store as it is now.
    QJsonObject accountUpload() const;
    void updateUserStoreWithDict(const QJsonObject& user);
    // False only when the service answers 401.
    Signal<bool> stillAuthenticated();
    void logout();
    void unlink();

protected:
    virtual void loginSucceeded() {}
    virtual void clearCredentials() {}

private:
    Signal<QJsonValue> checkSessionOnce();
    bool doRecoveryWithKey(const QString& recoveryKey, const QString& code);
    void forgetEnteredCredentials();

    TVLUserStore& userStore_;
    TVLServerClient& serverClient_;
    std::optional<QString> enteredEmail_;
    std::optional<QString> enteredPassword_;
    QJsonObject sessionInfo_;
    std::optional<QString> recoveryCode_;
    // Overlapping checks would each sign in again, and the service keeps one challenge per
    // account, so a later check's challenge would void the answer of an earlier one.
    bool sessionCheckRunning_ = false;
    ScopedDisposable sessionCheck_;
};

}  // namespace tolvarin::core
