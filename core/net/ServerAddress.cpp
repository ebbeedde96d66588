/*
 * Builds the service's base URL text and resolves request paths against it, rejecting bases that
 * are not absolute http or https URLs with a host.
 */
#include "net/ServerAddress.h"

#include "util/Blank.h"

namespace tolvarin::core {

QString baseUrlText(const QString& servername, const QString& port) {
    if (!isNotBlank(port)) return servername;
    return QStringLiteral("%1:%2/").arg(servername, port);
}

std::optional<QUrl> requestUrl(const QString& baseText, const QString& path) {
    const QUrl base(baseText, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty()) return std::nullopt;
    if (base.scheme() != QLatin1String("http") && base.scheme() != QLatin1String("https")) {
        return std::nullopt;
    }
    QUrl url = base.resolved(QUrl(path, QUrl::StrictMode));
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace tolvarin::core
