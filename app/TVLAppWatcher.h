#pragma once

#include <QProcess>
#include <QStringList>

#include <memory>

#include "signals/Disposable.h"
#include "signals/Signal.h"

namespace tolvarin::app {

// The watchdog: the first process starts the working copy as its child with
// "-launched_by_proxy" and waits. When the child dies (a crash, kill -9), it takes the dead
// volume off, moves the stored files back to the mount path and starts the child again, once.
// SIGINT and SIGTERM are passed on to the child, and the watchdog ends after it.
class TVLAppWatcher {
public:
    // The child's arguments for its first start, and for the restart after a crash.
    TVLAppWatcher(QStringList arguments, QStringList restartArguments,
                  core::Signal<int> interruptions);
    TVLAppWatcher(const TVLAppWatcher&) = delete;
    TVLAppWatcher& operator=(const TVLAppWatcher&) = delete;
    ~TVLAppWatcher();

    // Starts the child; the application's event loop ends with the watchdog's exit status.
    void launch();

private:
    void handleTermination(int exitCode, QProcess::ExitStatus exitStatus);
    // Takes the dead volume off and restores the mount point; false when that failed.
    static bool fixUpAfterCrash();

    const QStringList arguments_;
    const QStringList restartArguments_;
    std::unique_ptr<QProcess> child_;
    bool restarted_ = false;
    bool stopping_ = false;
    core::ScopedDisposable interruptions_;
};

}  // namespace tolvarin::app
