#pragma once

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QTcpServer>

namespace tolvarin::core::testing {

// A loopback HTTP endpoint on the main thread for answers the real service never gives. It
// records every request as "METHOD /path" and answers the paths it was given; any other
// request has its connection closed without an answer, as an unreachable service would.
class FakeHttpEndpoint {
public:
    FakeHttpEndpoint();

    quint16 port() const { return server_.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    void answer(const QString& method, const QString& path, int status, const QByteArray& json);
    const QStringList& requests() const { return requests_; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, QPair<int, QByteArray>> answers_;
    QStringList requests_;
};

}  // namespace tolvarin::core::testing
