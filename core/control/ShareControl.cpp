/*
 * Builds the control socket's path under the user's runtime folder, and the failure reply the
 * socket sends back.
 */
#include "control/ShareControl.h"

#include <QStandardPaths>

namespace tolvarin::core {

QString shareControlSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/tolvarin-shares.sock");
}

QJsonObject shareControlFailure(const QString& error) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

}  // namespace tolvarin::core
