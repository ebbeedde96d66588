#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

#include "ClientHome.h"

namespace tolvarin::app::testing {

// One run of the real `tolvarin` program (the watchdog, which starts the working copy) in a
// client home, with the input on standard input, which is not a terminal. Stopped with
// SIGTERM, and killed after a grace time, when the object goes.
class TolvarinProcess {
public:
    TolvarinProcess(const ClientHome& home, const QStringList& arguments,
                    const QByteArray& input = {});
    TolvarinProcess(const TolvarinProcess&) = delete;
    TolvarinProcess& operator=(const TolvarinProcess&) = delete;
    ~TolvarinProcess();

    pid_t pid() const { return pid_; }
    // The working copy: the watchdog's child started with "-launched_by_proxy", or -1.
    pid_t workingCopy() const;
    void terminate() const;
    // Waits for the end; the exit status, or -1 after a crash or when the time ran out.
    int waitForExit(std::chrono::seconds limit = std::chrono::seconds(60));
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // What the program wrote so far.
    QString standardOutput();
    QString standardError();

private:
    QProcess process_;
    pid_t pid_ = -1;
    QString out_, err_;
};

// Whether a Tolvarin volume is mounted at the path, in this mount namespace.
bool isMounted(const std::filesystem::path& mountPath);
// Waits up to the limit for the condition, running the event loop meanwhile.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::seconds limit = std::chrono::seconds(90));

}  // namespace tolvarin::app::testing
