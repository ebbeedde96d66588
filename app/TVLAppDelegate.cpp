/*
 * Drives the program from start to exit. The constructor registers defaults and installs the
 * argument domain, and run launches before entering the event loop. Launching sets up logging and
 * checks FUSE. It then either starts the watchdog over a working copy, or, in the working copy,
 * takes the single-instance lock, starts the login, and builds sharing, the file watcher and the
 * share control server. Interrupts, the login manager's give-up and the terminal commands all end
 * in applicationShouldTerminate, which runs once and quits the login manager before leaving the
 * event loop.
 */
#include "TVLAppDelegate.h"

#include <openssl/crypto.h>

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>

#include "ClientFileWatcher.h"
#include "ClientSharing.h"
#include "ShareControlServer.h"
#include "TVLAppWatcher.h"
#include "TVLFuseCheck.h"
#include "TVLLoginManager.h"
#include "TerminalCommands.h"
#include "app/ApplicationInfo.h"
#include "app/UserDefaults.h"
#include "logging/Logging.h"
#include "logging/QtFormat.h"
#include "mount/TVLFsServer.h"
#include "net/TVLServerClient.h"
#include "net/UserAgent.h"
#include "terminal/Interrupts.h"
#include "terminal/SecretInput.h"

namespace tolvarin::app {

using core::UserDefaults;

namespace {

// The exit status when launching fails.
constexpr int kCannotStart = 1;
// Together with the retry interval, up to about five attempts, at 0, 0.5, 1, 1.5 and 2 seconds.
constexpr auto kProcessLockWait = std::chrono::seconds(2);
constexpr auto kProcessLockRetry = std::chrono::milliseconds(500);

void registerDefaults() {
    // Keys without a default here, such as enableLockOnQuit, read as invalid values.
    UserDefaults::standard().registerDefaults({
        {QStringLiteral("libraryfolder"), QLatin1String(core::kProductName)},
        {QStringLiteral("mountpoint"), QString()},
        {QStringLiteral("heartbeatInterval"), 60},
        {QStringLiteral("servername"), QLatin1String(core::kServerName)},
        {QStringLiteral("port"), QLatin1String(core::kServerPort)},
        {QStringLiteral("enableHowToShareHelpDialog"), true},
        {QStringLiteral("sharePollInterval"), 300},
        {QStringLiteral("pageCache"), false},
    });
}

}  // namespace

TVLAppDelegate::TVLAppDelegate(LaunchOptions options)
    : options_(std::move(options)), featureToggles_(FeatureToggles::defaultFilePath()) {
    registerDefaults();
    // Set after the defaults are registered, so every later read sees both.
    UserDefaults::standard().setArgumentDomain(options_.argumentDomain);
}

TVLAppDelegate::~TVLAppDelegate() = default;

int TVLAppDelegate::run() {
    // A failed launch returns without running the event loop.
    if (!applicationDidFinishLaunching()) return kCannotStart;
    return QCoreApplication::exec();
}

bool TVLAppDelegate::applicationDidFinishLaunching() {
    // Set up first, so every failure below is logged.
    core::setUpLogging({QStringLiteral("tolvarin"), true, true, core::defaultLogFolder()});
    if (!TVLFuseCheck::checkFuse()) return false;

    interrupts_ = std::make_unique<Interrupts>();
    // The first process only launches and watches the working copy, handing it the arguments with
    // and without a password along with the interrupt signal; it never signs in itself.
    if (!options_.launchedByProxy) {
        watcher_ = std::make_unique<TVLAppWatcher>(
            options_.forwarded, options_.forwardedWithoutPassword(), interrupts_->received());
        watcher_->launch();
        return true;
    }
    // Only the working copy turns interrupts into termination here.
    termination_.reset(
        interrupts_->received().subscribe([this](int) { applicationShouldTerminate(0); }));

    // A second copy gives up before it initialises crypto or signs in.
    if (!deduplicateRunningInstances()) return false;
    OPENSSL_init_crypto(0, nullptr);

    TVLLoginManager& loginManager = TVLLoginManager::loginManager();
    // Deferred with a zero timer, so termination runs from the event loop and not inside the login
    // manager's call.
    loginManager.setGiveUp([this](int status) {
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [this, status] { applicationShouldTerminate(status); });
    });
    // Made before anything reads the terminal, which it sets up for typed commands.
    terminalCommands_ =
        std::make_unique<TerminalCommands>(loginManager, [this] { applicationShouldTerminate(0); });
    // A missing password ends the launch before the login starts.
    if (options_.passwordOnStandardInput && !readPasswordFromStandardInput()) return false;
    // The heartbeat is given in seconds, read as a double.
    loginManager.authenticationCheckInterval.set(
        UserDefaults::standard().value(QStringLiteral("heartbeatInterval")).toDouble());
    loginManager.initiateLogin();

    core::TVLServerClient::sharedTVLServerClient().setUserAgent(core::defaultUserAgent() +
                                                                core::clientUserAgentSuffix());
    // The sharing manager, the push notification centre and the cloud-folder watcher follow
    // the login manager's state, so the login needs not wait for them.
    const auto pollInterval =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(
            UserDefaults::standard().value(QStringLiteral("sharePollInterval")).toDouble()));
    // The poll interval converts seconds to milliseconds: 300 gives 300000 ms and 0.5 gives 500
    // ms.
    sharing_ = std::make_unique<ClientSharing>(loginManager, pollInterval);
    // Built after sharing, since it needs the sharing manager.
    fileWatcher_ = std::make_unique<ClientFileWatcher>(
        loginManager, core::TVLFsServer::sharedServer(), sharing_->sharingManager());
    shareControl_ =
        std::make_unique<ShareControlServer>(sharing_->sharingManager(), loginManager.loggedIn);
    // A failure is only logged; the client runs on without the control socket.
    shareControl_->listen();

    // With no registered default, an unset value reads as 0, which leaves lock-on-quit off.
    lockOnQuit_ = UserDefaults::standard().value(QStringLiteral("enableLockOnQuit")).toInt() != 0;
    loginManager.setLockOnQuit(lockOnQuit_);
    // Set only once every step above has succeeded.
    running.set(true);
    return true;
}

bool TVLAppDelegate::deduplicateRunningInstances() {
    // Measured on the steady clock, so changes to the wall clock do not shorten or stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + kProcessLockWait;
    while (!acquireProcessLock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            spdlog::error("Another copy of {} is already running.", core::kProductName);
            spdlog::error("This copy will now quit.");
            return false;
        }
        spdlog::info("spinning...");
        // Blocks the thread; the event loop is not running yet.
        QThread::msleep(std::chrono::milliseconds(kProcessLockRetry).count());
    }
    return true;
}

void TVLAppDelegate::applicationShouldTerminate(int status) {
    // A second interrupt, or a give-up after the first termination, is ignored.
    if (terminating_) return;
    terminating_ = true;
    TVLLoginManager::loginManager().quit();
    running.set(false);
    QCoreApplication::exit(status);
}

bool TVLAppDelegate::readPasswordFromStandardInput() {
    std::optional<QString> password = readSecretLine("Password: ");
    // No line and an empty line both fail.
    if (!password || password->isEmpty()) {
        spdlog::error("--password-stdin: no password on standard input");
        return false;
    }
    TVLLoginManager::loginManager().setStandardInputPassword(std::move(password));
    return true;
}

}  // namespace tolvarin::app
