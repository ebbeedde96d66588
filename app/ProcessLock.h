#pragma once

#include <QLocalServer>
#include <QString>

#include <memory>

namespace tolvarin::app {

// The per-user single-instance lock "Tolvarin Process Lock": a local socket name in the
// abstract namespace, which the kernel frees the moment the holding process ends, also after
// kill -9, so a crash never leaves a stale lock behind.
class ProcessLock {
public:
    // True when this process holds the lock (now or from an earlier call).
    bool acquire();

    // "$XDG_RUNTIME_DIR/Tolvarin Process Lock", else the name with the user id appended.
    static QString name();

private:
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tolvarin::app
