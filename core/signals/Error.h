#pragma once

#include <QByteArray>
#include <QString>

namespace tolvarin::core {

// What a failed signal carries: a domain and a code as the client's errors have them, a
// human-readable message and, for an HTTP failure, the response's status and body.
struct Error {
    QString domain;
    int code = 0;
    QString message;
    int httpStatus = 0;  // 0 when no HTTP response arrived
    QByteArray responseBody{};

    bool hasHttpResponse() const { return httpStatus != 0; }

    QString description() const {
        QString text = QStringLiteral("%1 %2: %3").arg(domain).arg(code).arg(message);
        if (hasHttpResponse()) text += QStringLiteral(" (HTTP status %1)").arg(httpStatus);
        return text;
    }
};

}  // namespace tolvarin::core
