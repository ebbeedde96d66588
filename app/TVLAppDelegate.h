#pragma once

#include <memory>

#include "FeatureToggles.h"
#include "LaunchOptions.h"
#include "ProcessLock.h"
#include "signals/Disposable.h"
#include "signals/ObservableProperty.h"

namespace tolvarin::app {

class ClientFileWatcher;
class ClientSharing;
class Interrupts;
class ShareControlServer;
class TVLAppWatcher;
class TerminalCommands;

// The program's life cycle: the registered defaults and the argument domain, logging, the FUSE
// check, the watchdog or the working copy, the single-instance lock, the login, and on SIGINT
// or SIGTERM the logout that unmounts and puts the stored files back.
class TVLAppDelegate {
public:
    // Registers the defaults and sets the argument domain, before anything reads them.
    explicit TVLAppDelegate(LaunchOptions options);
    ~TVLAppDelegate();
    TVLAppDelegate(const TVLAppDelegate&) = delete;
    TVLAppDelegate& operator=(const TVLAppDelegate&) = delete;

    // Launches and runs the event loop; the program's exit status.
    int run();

    bool isFeatureEnabled(const QString& key) const {
        return featureToggles_.isFeatureEnabled(key);
    }
    bool deduplicateRunningInstances();
    bool acquireProcessLock() { return processLock_.acquire(); }
    // Logs out (which unmounts and restores) and ends the event loop with the status.
    void applicationShouldTerminate(int status);

    core::ObservableProperty<bool> running{false};

private:
    bool applicationDidFinishLaunching();
    bool readPasswordFromStandardInput();

    const LaunchOptions options_;
    const FeatureToggles featureToggles_;
    ProcessLock processLock_;
    std::unique_ptr<Interrupts> interrupts_;
    std::unique_ptr<TVLAppWatcher> watcher_;
    std::unique_ptr<TerminalCommands> terminalCommands_;
    std::unique_ptr<ClientSharing> sharing_;
    std::unique_ptr<ClientFileWatcher> fileWatcher_;
    std::unique_ptr<ShareControlServer> shareControl_;
    core::ScopedDisposable termination_;
    bool lockOnQuit_ = false;
    bool terminating_ = false;
};

}  // namespace tolvarin::app
