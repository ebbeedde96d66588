/*
 * Holds the single-instance lock as a listening local server in the abstract namespace, named
 * after the user's runtime folder or user id.
 */
#include "ProcessLock.h"

#include <unistd.h>

#include <QDir>

namespace tolvarin::app {

namespace {
constexpr const char* kLockName = "Tolvarin Process Lock";
}

bool ProcessLock::acquire() {
    if (server_) return true;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    // Listening fails while another process holds the name. The server is kept only on success, so
    // a later call can try again.
    if (!server->listen(name())) return false;
    server_ = std::move(server);
    return true;
}

QString ProcessLock::name() {
    const QString runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeFolder.isEmpty() && QDir::isAbsolutePath(runtimeFolder))
        return runtimeFolder + QLatin1Char('/') + QLatin1String(kLockName);
    // Without a usable runtime folder the user id keeps users apart, as in "Tolvarin Process Lock
    // 1000".
    return QStringLiteral("%1 %2").arg(QLatin1String(kLockName)).arg(::getuid());
}

}  // namespace tolvarin::app
