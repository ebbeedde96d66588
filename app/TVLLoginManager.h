#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "signals/Disposable.h"
#include "signals/ObservableProperty.h"
#include "store/TVLCachedCredentials.h"

namespace tolvarin::core {
class TLAuthMgr;
class TVLFinderUtils;
class TVLFsServer;
class TVLUserStore;
}  // namespace tolvarin::core

namespace tolvarin::app {

// The sign-in controller without windows: a silent sign-in from the command line, standard
// input or the keychain, else questions on the terminal; then the Dropbox folder, the mount,
// the recovery code of a new account and the saved credentials. Runs on the main thread.
class TVLLoginManager {
public:
    // Told when the flow cannot go on without a person who is not there; the program ends
    // with the status.
    using GiveUp = std::function<void(int status)>;

    TVLLoginManager(core::TLAuthMgr& authMgr, core::TVLFsServer& fsServer,
                    core::TVLFinderUtils& finder, core::TVLCachedCredentials credentials);
    ~TVLLoginManager();
    TVLLoginManager(const TVLLoginManager&) = delete;
    TVLLoginManager& operator=(const TVLLoginManager&) = delete;

    // On the shared authentication manager, volume server and finder utilities.
    static TVLLoginManager& loginManager();

    core::ObservableProperty<bool> loggedIn{false};
    core::ObservableProperty<bool> onlineAuth{false};
    core::ObservableProperty<bool> userOnboard{false};
    core::ObservableProperty<double> authenticationCheckInterval{60};

    void setGiveUp(GiveUp giveUp) { giveUp_ = std::move(giveUp); }
    // The password read from standard input at start-up, used as the command line's password.
    void setStandardInputPassword(std::optional<QString> password);
    void setLockOnQuit(bool lockOnQuit) { lockOnQuit_ = lockOnQuit; }

    void initiateLogin();
    void initiateInteractiveLogin();
    void doLoginWithUsername(const QString& username, const QString& password);
    void loginSucceeded();
    std::optional<QString> getUserMountPath();
    void presentChooseCloudFolderSheet(const QStringList& paths);
    void presentRecoverySheet(const QString& code);
    void startRecovery();
    void presentDisasterWindow();
    void disasterWindowReceivedRecovery(const QString& code);
    void loginWindowReceivedUsername(const QString& username, const QString& password);
    void showLoginFailureMessage(const QString& message);

    void logout();
    void clearCredentials();
    void silentLock();
    void lock();
    void quit();
    void unlink();

    bool commandLineLogin() const;
    std::optional<QString> commandLineUsername() const;
    std::optional<QString> commandLinePassword() const;
    bool forceRun() const;
    std::optional<QString> commandLineRecovery() const;

private:
    void giveUp(int status);

    core::TLAuthMgr& authMgr_;
    core::TVLUserStore& userStore_;
    core::TVLFsServer& fsServer_;
    core::TVLFinderUtils& finder_;
    const core::TVLCachedCredentials myCreds_;
    GiveUp giveUp_;
    bool lockOnQuit_ = false;
    std::optional<QString> standardInputPassword_;
    QString enteredEmail_;
    QString enteredPassword_;
    std::optional<QString> recoveryCode_;
    core::ScopedDisposable observations_;
    core::ScopedDisposable login_;
    core::ScopedDisposable recovery_;
};

}  // namespace tolvarin::app
