#include "TVLAppWatcher.h"

#include <signal.h>

#include <spdlog/spdlog.h>

#include <QCoreApplication>

#include "LaunchOptions.h"
#include "logging/QtFormat.h"
#include "mount/TVLFinderUtils.h"
#include "store/TVLUserStore.h"
#include "util/Blank.h"

namespace tolvarin::app {

namespace {

constexpr int kChildDied = 1;
constexpr int kEndedBySignal = 128;  // the shell's status for a program ended by a signal

}  // namespace

TVLAppWatcher::TVLAppWatcher(QStringList arguments, QStringList restartArguments,
                             core::Signal<int> interruptions)
    : arguments_(std::move(arguments)), restartArguments_(std::move(restartArguments)) {
    interruptions_.reset(interruptions.subscribe([this](int) {
        stopping_ = true;
        if (child_ && child_->state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(child_->processId()), SIGTERM);
    }));
}

TVLAppWatcher::~TVLAppWatcher() {
    if (child_) child_->disconnect();
}

void TVLAppWatcher::launch() {
    spdlog::info("launching...");
    // A restart comes from the ended child's own signal, so that one may only go later.
    if (child_) child_.release()->deleteLater();
    child_ = std::make_unique<QProcess>();
    child_->setProgram(QCoreApplication::applicationFilePath());
    child_->setArguments(QStringList{QLatin1String(kProxyArgument)} +
                         (restarted_ ? restartArguments_ : arguments_));
    child_->setProcessChannelMode(QProcess::ForwardedChannels);
    child_->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(child_.get(), &QProcess::finished,
                     [this](int exitCode, QProcess::ExitStatus exitStatus) {
                         handleTermination(exitCode, exitStatus);
                     });
    QObject::connect(child_.get(), &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        spdlog::error("Cannot start the working copy {}: {}", child_->program(),
                      child_->errorString());
        QCoreApplication::exit(kChildDied);
    });
    child_->start();
}

void TVLAppWatcher::handleTermination(int exitCode, QProcess::ExitStatus exitStatus) {
    // A child that ended by itself has already put everything back; a second copy that met
    // the process lock must never touch the running copy's volume.
    if (exitStatus == QProcess::NormalExit) {
        QCoreApplication::exit(exitCode);
        return;
    }
    // Asked to stop, the child may have ended by the signal while waiting for an answer.
    if (stopping_) {
        fixUpAfterCrash();
        QCoreApplication::exit(kEndedBySignal + exitCode);
        return;
    }
    spdlog::warn("The working copy of Tolvarin stopped working (signal {})", exitCode);
    if (fixUpAfterCrash()) {
        spdlog::info("Restored mount point after Tolvarin stopped working");
    } else {
        spdlog::error(
            "Tolvarin encountered a problem recovering your encrypted folder; the stored files "
            "stay where they are, in the mount path or the root folder.");
    }
    if (restarted_) {
        QCoreApplication::exit(kChildDied);
        return;
    }
    restarted_ = true;
    launch();
}

bool TVLAppWatcher::fixUpAfterCrash() {
    core::TVLUserStore& store = core::TVLUserStore::sharedStore();
    store.readStore();
    if (!core::TVLFinderUtils::ensureUnmounted()) return false;
    const std::optional<QString> mountPath = store.mountPath();
    return core::isNotBlank(mountPath) &&
           core::TVLFinderUtils::sharedTVLFinderUtils().restoreMountPoint(*mountPath, QString());
}

}  // namespace tolvarin::app
