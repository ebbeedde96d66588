/*
 * Runs the tolvarin binary as a child process with the client home's environment, writes the given
 * input to its standard input and closes that channel so the program sees end of input, and
 * records its pid for signals and /proc lookups. The destructor sends SIGTERM and falls back to
 * kill when the process has not ended. workingCopy finds the child started with
 * "-launched_by_proxy" by reading /proc. Output is gathered into out_ and err_, so each call
 * returns everything written so far.
 */
#include "TolvarinProcess.h"

#include <signal.h>

#include <QFile>

#include "mount/MountTable.h"
#include "support/EventLoop.h"

namespace tolvarin::app::testing {

TolvarinProcess::TolvarinProcess(const ClientHome& home, const QStringList& arguments,
                                 const QByteArray& input) {
    process_.setProcessEnvironment(home.environment());
    process_.start(QStringLiteral(TOLVARIN_BINARY), arguments);
    // On a failed start pid_ stays -1, so terminate sends nothing.
    if (!process_.waitForStarted()) return;
    pid_ = static_cast<pid_t>(process_.processId());
    process_.write(input);
    process_.closeWriteChannel();
}

TolvarinProcess::~TolvarinProcess() {
    if (!running()) return;
    terminate();
    // waitForExit also gives -1 after a crash; the running() check keeps kill for a process that
    // is still alive.
    if (waitForExit() == -1 && running()) {
        process_.kill();
        process_.waitForFinished();
    }
}

pid_t TolvarinProcess::workingCopy() const {
    // The children file of the main thread, whose id equals the pid, lists that thread's direct
    // children, separated by spaces.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid_));
    if (!children.open(QIODevice::ReadOnly)) return -1;
    // The watchdog also runs fusermount3 for a while after a crash.
    const QStringList pids = QString::fromLatin1(children.readAll()).split(' ', Qt::SkipEmptyParts);
    for (const QString& pid : pids) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (commandLine.open(QIODevice::ReadOnly) &&
            commandLine.readAll().contains("-launched_by_proxy"))
            return pid.toInt();
    }
    return -1;
}

void TolvarinProcess::terminate() const {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

int TolvarinProcess::waitForExit(std::chrono::seconds limit) {
    core::testing::runEventsUntil([this] { return !running(); }, limit);
    // -1 covers both a timeout and an abnormal exit, so a crash is never mistaken for exit code 0.
    if (running() || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
}

QString TolvarinProcess::standardOutput() {
    // readAllStandardOutput drains Qt's buffer, so the text is kept in out_ to make repeated calls
    // cumulative.
    out_ += QString::fromUtf8(process_.readAllStandardOutput());
    return out_;
}

QString TolvarinProcess::standardError() {
    err_ += QString::fromUtf8(process_.readAllStandardError());
    return err_;
}

bool isMounted(const std::filesystem::path& mountPath) {
    return core::MountTable::tolvarinMountPoints().contains(
        QString::fromStdString(mountPath.string()));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    return core::testing::runEventsUntil(condition, limit);
}

}  // namespace tolvarin::app::testing
