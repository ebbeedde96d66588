#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>

namespace tolvarin::core::testing {

// A loopback HTTP server on the main thread that records every request whole (method, target
// with its query, headers, body) and answers by path. A path set to be held gets no answer,
// so a client can be seen cancelling. Unknown paths get 404 with a JSON body.
class RecordingHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body = "{}";
    };

    RecordingHttpServer();

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    quint16 port() const { return server_.serverPort(); }

    void answer(const QByteArray& path, Answer answer) { answers_.insert(path, std::move(answer)); }
    void hold(const QByteArray& path) { held_.push_back(path); }

    const QList<Request>& requests() const { return requests_; }
    int closedConnections() const { return closedConnections_; }

private:
    void read(QTcpSocket* socket);

    QHash<QByteArray, Answer> answers_;
    QList<QByteArray> held_;
    QList<Request> requests_;
    QHash<QTcpSocket*, QByteArray> pending_;
    int closedConnections_ = 0;
    // Last, so it goes first: its sockets report their closing into the members above.
    QTcpServer server_;
};

}  // namespace tolvarin::core::testing
