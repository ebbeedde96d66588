#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace tolvarin::core {

// The service's base address: servername + ":" + port + "/" when the port is not blank,
// otherwise servername unchanged.
QString baseUrlText(const QString& servername, const QString& port);

// The path (which begins with "/") resolved against the base, so it replaces any path of the
// base; nothing when the result is not an absolute http(s) URL with a host.
std::optional<QUrl> requestUrl(const QString& baseText, const QString& path);

}  // namespace tolvarin::core
