/*
 * Runs sign-in on the terminal and mounts the encrypted folder. initiateLogin takes credentials
 * from the command line or standard input, else from the keychain cache when -force is set or
 * Dropbox is found, else asks on the terminal. doLoginWithUsername subscribes to the
 * authentication manager, whose callbacks post their work through onMainThread; on success
 * loginSucceeded finds the mount path, mounts, shows a new account's recovery code, caches the
 * credentials and sets loggedIn. Errors lead to disaster recovery or back to the credential
 * prompt, and giveUp ends the flow when no terminal can answer. enteredEmail_ and enteredPassword_
 * keep the last pair so that a login can run again after recovery.
 */
#include "TVLLoginManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "TerminalDialog.h"
#include "app/UserDefaults.h"
#include "auth/TLAuthMgr.h"
#include "auth/TLError.h"
#include "logging/QtFormat.h"
#include "mount/TVLFinderUtils.h"
#include "mount/TVLFsServer.h"
#include "store/TVLUserStore.h"
#include "store/TextHelpers.h"
#include "util/Blank.h"

namespace tolvarin::app {

using core::TLAuthMgr;
using core::UserDefaults;

namespace {

// The status handed to giveUp whenever the flow needs an answer and no one can give it.
constexpr int kNobodyToAsk = 1;

// A missing value and an empty one are treated alike, so an empty -username counts as not given.
std::optional<QString> defaultsText(const char* key) {
    const QVariant value = UserDefaults::standard().value(QLatin1String(key));
    if (!value.isValid() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

// Trimmed and compared in lower case: "YES", " true " and "1" count as yes, while "on", "no" or a
// missing value count as no.
bool isYes(const QVariant& value) {
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("yes") || text == QLatin1String("true") ||
           text == QLatin1String("1");
}

// The recovery code as the only content of ~/recoverycode.txt, readable by the user alone.
QString writeRecoveryCodeFile(const QString& code) {
    const QString path = QDir::homePath() + QStringLiteral("/recoverycode.txt");
    const QByteArray text = code.toUtf8();
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_TRUNC drops any earlier content. Mode 0600 only applies when the file is created, so
    // fchmod also narrows an existing file.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Short-circuiting writes only after open and fchmod have succeeded; a short write also counts
    // as a failure.
    const bool written = descriptor >= 0 && ::fchmod(descriptor, 0600) == 0 &&
                         ::write(descriptor, text.constData(), text.size()) == text.size();
    if (descriptor >= 0) ::close(descriptor);
    if (!written) spdlog::warn("Could not write the recovery code to {}", path);
    return path;
}

// A zero-delay single shot tied to the application object runs the action from that object's event
// loop once the current event is done.
void onMainThread(std::function<void()> action) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(action));
}

}  // namespace

TVLLoginManager::TVLLoginManager(TLAuthMgr& authMgr, core::TVLFsServer& fsServer,
                                 core::TVLFinderUtils& finder,
                                 core::TVLCachedCredentials credentials)
    : authMgr_(authMgr),
      userStore_(authMgr.userStore()),
      fsServer_(fsServer),
      finder_(finder),
      myCreds_(std::move(credentials)) {
    // The subscriptions are collected first and then handed to observations_ in one step, so all
    // of them are released together with the manager.
    core::Disposable observations;
    observations.add(onlineAuth.bindTo(authMgr_.onlineAuth.signal()));
    observations.add(userOnboard.bindTo(authMgr_.userOnboard.signal()));
    observations.add(authenticationCheckInterval.signal().subscribe(
        [this](double seconds) { authMgr_.authenticationCheckInterval.set(seconds); }));
    // The session check signed the user out.
    observations.add(
        authMgr_.loggedIn.signal().distinctUntilChanged().subscribe([this](bool signedIn) {
            // Only a change to signed-out while this manager still thinks it is signed in locks.
            // logout clears loggedIn before calling the authentication manager's logout, so a
            // sign-out started here does not lock a second time.
            if (!signedIn && loggedIn.get()) onMainThread([this] { lock(); });
        }));
    observations_.reset(observations);
}

TVLLoginManager::~TVLLoginManager() {
    core::wipe(enteredPassword_);
    core::wipe(standardInputPassword_);
    core::wipe(recoveryCode_);
}

TVLLoginManager& TVLLoginManager::loginManager() {
    // Built on the first call and shared by every later caller.
    static TVLLoginManager manager(TLAuthMgr::sharedMgr(), core::TVLFsServer::sharedServer(),
                                   core::TVLFinderUtils::sharedTVLFinderUtils(),
                                   core::TVLCachedCredentials());
    return manager;
}

void TVLLoginManager::setStandardInputPassword(std::optional<QString> password) {
    // The previous secret is wiped before it is replaced.
    core::wipe(standardInputPassword_);
    standardInputPassword_ = std::move(password);
}

void TVLLoginManager::initiateLogin() {
    bool interactive = true;
    if (commandLineLogin()) {
        enteredEmail_ = *commandLineUsername();
        enteredPassword_ = *commandLinePassword();
        interactive = false;
    } else if (forceRun() || finder_.dropboxInstalled()) {
        QString username, password;
        // Only a successful cache lookup skips the terminal; the entered fields are assigned in
        // either case.
        if (myCreds_.getCachedCredsUsername(username, password)) interactive = false;
        enteredEmail_ = username;
        enteredPassword_ = password;
        core::wipe(password);
    }
    if (interactive) {
        initiateInteractiveLogin();
    } else {
        doLoginWithUsername(enteredEmail_, enteredPassword_);
    }
}

void TVLLoginManager::initiateInteractiveLogin() {
    userStore_.readStore();
    // Without a terminal there is no one to ask, so the flow ends with kNobodyToAsk.
    if (!TerminalDialog::canAsk()) {
        spdlog::error(
            "No credentials to sign in with: start tolvarin in a terminal, or give -username "
            "NAME with --password-stdin, or sign in once so the keychain keeps the password");
        giveUp(kNobodyToAsk);
        return;
    }
    // Asks again each round until Dropbox is found, -force is given or the user declines.
    while (!forceRun() && !finder_.dropboxInstalled()) {
        spdlog::info(
            "Dropbox does not seem to be installed: Tolvarin needs Dropbox's folder and its "
            "program in ~/.dropbox-dist. Start with -force YES to go on anyway.");
        if (!TerminalDialog::askToCheckForDropboxAgain()) {
            giveUp(kNobodyToAsk);
            return;
        }
    }
    const std::optional<QString> email = userStore_.email();
    // The stored e-mail is offered as a fixed username only when it is not blank.
    const auto credentials =
        TerminalDialog::askCredentials(core::isNotBlank(email) ? email : std::nullopt);
    if (!credentials) {
        giveUp(kNobodyToAsk);
        return;
    }
    loginWindowReceivedUsername(credentials->username, credentials->password);
}

void TVLLoginManager::loginWindowReceivedUsername(const QString& username,
                                                  const QString& password) {
    enteredEmail_ = username;
    enteredPassword_ = password;
    doLoginWithUsername(username, password);
}

void TVLLoginManager::doLoginWithUsername(const QString& username, const QString& password) {
    login_.reset(
        authMgr_.startLoginWithUsername(username, password)
            .subscribe(
                [this](const TLAuthMgr::LoginResult& result) {
                    // A new account's recovery code arrives with the login result; loginSucceeded
                    // shows it once onboarding is reported.
                    if (result && result->contains(QLatin1String("recoverycode")))
                        recoveryCode_ = result->value(QLatin1String("recoverycode")).toString();
                },
                [this](const core::Error& error) {
                    onMainThread([this, error] {
                        if (core::isTLError(error, core::TLErrorCode::NeedsRecovery)) {
                            spdlog::info(
                                "Tolvarin encontered a situation requiring a disaster "
                                "recovery.  Starting disaster recovery now.");
                            spdlog::info("{}", error.message);
                            startRecovery();
                            return;
                        }
                        // Bad credentials, an offline failure and an empty message all get one
                        // generic text; any other error shows its own message.
                        const bool refused =
                            core::isTLError(error, core::TLErrorCode::BadCredentials) ||
                            core::isTLError(error, core::TLErrorCode::OfflineFailed) ||
                            error.message.isEmpty();
                        showLoginFailureMessage(
                            refused ? QStringLiteral("Logon failed.  Please check username and "
                                                     "password")
                                    : error.message);
                    });
                },
                [this, username, password] {
                    // The pair is captured by value, so the fields hold exactly the credentials
                    // that succeeded.
                    onMainThread([this, username, password] {
                        enteredEmail_ = username;
                        enteredPassword_ = password;
                        loginSucceeded();
                    });
                }));
}

void TVLLoginManager::loginSucceeded() {
    userStore_.writeStore();
    std::optional<QString> mountPath;
    const QString configuredMountPath = finder_.mountPath();
    // The parent of the cleaned configured path becomes the cloud folder: "/home/a/Dropbox/" is
    // cleaned to "/home/a/Dropbox", whose path() is "/home/a".
    if (!configuredMountPath.trimmed().isEmpty()) {
        userStore_.setCloudFolderPath(QFileInfo(QDir::cleanPath(configuredMountPath)).path());
        // The watchdog finds the mount path in the store after a crash.
        userStore_.writeStore();
        mountPath = configuredMountPath;
    } else {
        mountPath = getUserMountPath();
    }
    if (!core::isNotBlank(mountPath)) {
        showLoginFailureMessage(QStringLiteral("Failed to find your Dropbox"));
        return;
    }

    core::Error error;
    if (!fsServer_.setupFilesystem(*mountPath, userStore_.cloudFolderPath().value_or(QString()),
                                   &error)) {
        spdlog::info("Could not mount encrypted filesystem: {}.", error.description());
        showLoginFailureMessage(QStringLiteral("%1 %2").arg(error.message, QString()));
        return;
    }
    spdlog::info("Your encrypted folder is open in plain form at {}", *mountPath);

    if (!onlineAuth.get())
        spdlog::info(
            "Signed in offline: the service cannot be reached, so the keys kept on this computer "
            "open the files");
    // The code is shown only for an onboarding account, and then wiped so it is not shown again.
    if (userOnboard.get() && recoveryCode_) {
        presentRecoverySheet(*recoveryCode_);
        core::wipe(recoveryCode_);
    }
    myCreds_.setCachedCredsUsername(userStore_.email().value_or(QString()),
                                    userStore_.password().value_or(QString()));
    core::TVLFinderUtils::addAppAsLoginItem();
    spdlog::info("Successfully logged in user {}", userStore_.email().value_or(QString()));
    // loggedIn is set last, so until this point quit relies on the mount point to know that a
    // logout is needed.
    loggedIn.set(true);
}

// A stored folder that is no longer a directory is cleared. With no folder left, a single
// candidate is taken and stored, while several are offered as a choice. The result comes from
// userStore_.mountPath(), which can be blank when nothing was chosen.
std::optional<QString> TVLLoginManager::getUserMountPath() {
    const std::optional<QString> stored = userStore_.cloudFolderPath();
    if (core::isNotBlank(stored) && !QFileInfo(*stored).isDir()) {
        userStore_.setCloudFolderPath(std::nullopt);
        userStore_.writeStore();
    }
    if (!core::isNotBlank(userStore_.cloudFolderPath())) {
        const QStringList paths = finder_.cloudFolderPaths();
        if (paths.size() == 1) {
            userStore_.setCloudFolderPath(paths.first());
            userStore_.writeStore();
        } else if (paths.size() > 1) {
            presentChooseCloudFolderSheet(paths);
        } else {
            spdlog::info(
                "should never happen.  No cloud folder paths were found.  Should have trigger the "
                "dropbox-not-installed check");
        }
    }
    return userStore_.mountPath();
}

void TVLLoginManager::presentChooseCloudFolderSheet(const QStringList& paths) {
    // nullopt when there is no terminal or the input ended.
    const std::optional<QString> chosen = TerminalDialog::chooseCloudFolder(paths);
    if (!chosen) {
        spdlog::info(
            "Several Dropbox folders were found ({}); choose one in a terminal, or give "
            "-mountpoint PATH",
            paths.join(QStringLiteral(", ")));
        return;
    }
    userStore_.setCloudFolderPath(*chosen);
    userStore_.writeStore();
}

void TVLLoginManager::presentRecoverySheet(const QString& code) {
    TerminalDialog::showRecoveryCode(code, writeRecoveryCodeFile(code));
}

void TVLLoginManager::startRecovery() {
    // A code given on the command line is tried first; if it fails, the error handler asks on the
    // terminal.
    if (const std::optional<QString> code = commandLineRecovery()) {
        disasterWindowReceivedRecovery(*code);
    } else {
        presentDisasterWindow();
    }
}

void TVLLoginManager::presentDisasterWindow() {
    spdlog::info(
        "The keys of {} do not open with this password (it was changed on another computer): "
        "enter the recovery code.",
        enteredEmail_);
    const std::optional<QString> code = TerminalDialog::askRecoveryCode();
    if (!code) {
        spdlog::error("No recovery code: start again in a terminal, or give -recoverycode CODE");
        giveUp(kNobodyToAsk);
        return;
    }
    disasterWindowReceivedRecovery(*code);
}

void TVLLoginManager::disasterWindowReceivedRecovery(const QString& code) {
    // Only the outcome matters: the value is ignored, an error asks for the code again, and
    // completion repeats the login.
    recovery_.reset(authMgr_.startDisasterRecoveryWithCode(code).subscribe(
        [](const QJsonValue&) {},
        [this](const core::Error&) {
            onMainThread([this] {
                spdlog::info("Unable to do the recovery.  Please check your code");
                spdlog::info("Failed disaster recovery attempt.");
                presentDisasterWindow();
            });
        },
        [this] {
            onMainThread([this] {
                spdlog::info("Disaster recovery was successful.  Logging in user");
                // Recovery reuses the pair from the attempt that reported NeedsRecovery.
                doLoginWithUsername(enteredEmail_, enteredPassword_);
            });
        }));
}

void TVLLoginManager::showLoginFailureMessage(const QString& message) {
    spdlog::info("{}", message);
    if (!TerminalDialog::canAsk()) {
        giveUp(kNobodyToAsk);
        return;
    }
    const std::optional<QString> email = userStore_.email();
    // The stored e-mail is fixed only for a linked account.
    const auto credentials = TerminalDialog::askCredentials(
        userStore_.linked() && core::isNotBlank(email) ? email : std::nullopt);
    if (!credentials) {
        giveUp(kNobodyToAsk);
        return;
    }
    loginWindowReceivedUsername(credentials->username, credentials->password);
}

// Signs out, takes the volume down, and removes the keychain password only when lock-on-quit is
// set.
void TVLLoginManager::logout() {
    loggedIn.set(false);
    authMgr_.logout();
    fsServer_.teardownFilesystem();
    if (lockOnQuit_) clearCredentials();
}

void TVLLoginManager::clearCredentials() {
    myCreds_.deleteKeychainPassword();
}

// Removes the keychain password before signing out, whatever the lock-on-quit setting.
void TVLLoginManager::silentLock() {
    clearCredentials();
    logout();
}

void TVLLoginManager::lock() {
    silentLock();
    initiateInteractiveLogin();
}

void TVLLoginManager::quit() {
    // A stop between the mount and the end of the sign-in (while the keychain is written)
    // must take the volume off too.
    if (loggedIn.get() || fsServer_.mountPoint()) logout();
}

void TVLLoginManager::unlink() {
    userStore_.deleteStoreAndDir();
    userStore_.writeStore();
    clearCredentials();
    logout();
    initiateInteractiveLogin();
}

// Both the username and the password must be non-blank.
bool TVLLoginManager::commandLineLogin() const {
    return core::isNotBlank(commandLineUsername()) && core::isNotBlank(commandLinePassword());
}

std::optional<QString> TVLLoginManager::commandLineUsername() const {
    // A username given in the defaults wins.
    if (const std::optional<QString> username = defaultsText("username")) return username;
    // With --password-stdin alone, the password is for the account already on this computer.
    if (standardInputPassword_) {
        // The store is read again so that the e-mail reflects what is on disk.
        userStore_.readStore();
        return userStore_.email();
    }
    return std::nullopt;
}

std::optional<QString> TVLLoginManager::commandLinePassword() const {
    // A password from standard input takes precedence over one given in the defaults.
    if (standardInputPassword_) return standardInputPassword_;
    return defaultsText("password");
}

bool TVLLoginManager::forceRun() const {
    return isYes(UserDefaults::standard().value(QStringLiteral("force")));
}

std::optional<QString> TVLLoginManager::commandLineRecovery() const {
    return UserDefaults::standard().argument(QStringLiteral("recoverycode"));
}

// Nothing happens when no callback has been set.
void TVLLoginManager::giveUp(int status) {
    if (giveUp_) giveUp_(status);
}

}  // namespace tolvarin::app
