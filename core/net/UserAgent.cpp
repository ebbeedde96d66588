/*
 * Builds the two user-agent texts from the executable's file name, the application's version
 * constants and the running kernel's version.
 */
#include "net/UserAgent.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#include "app/ApplicationInfo.h"

namespace tolvarin::core {

QString defaultUserAgent() {
    QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // An empty file name, as when the application path is unknown, falls back to the product name.
    if (executable.isEmpty()) executable = QLatin1String(kProductName);
    return QStringLiteral("%1/%2 (Linux %3)")
        .arg(executable, QLatin1String(kApplicationVersion), QSysInfo::kernelVersion());
}

QString clientUserAgentSuffix() {
    return QStringLiteral(" %1 Linux Client/%2")
        .arg(QLatin1String(kProductName), QLatin1String(kShortVersion));
}

}  // namespace tolvarin::core
