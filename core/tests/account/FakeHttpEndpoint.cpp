/*
 * Serves canned JSON answers on a loopback port chosen by the system, keyed by method and path,
 * and records each request it parses. A request is answered only once its head and announced body
 * have fully arrived. The connection is then closed, or aborted when no answer was set.
 */
#include "FakeHttpEndpoint.h"

#include <QTcpSocket>

#include <stdexcept>

namespace tolvarin::core::testing {

FakeHttpEndpoint::FakeHttpEndpoint() {
    // Port 0 lets the system pick a free port.
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the fake endpoint cannot listen");
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { serve(socket); });
            // Each socket deletes itself once disconnected.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void FakeHttpEndpoint::answer(const QString& method, const QString& path, int status,
                              const QByteArray& json) {
    answers_.insert(method + u' ' + path, {status, json});
}

void FakeHttpEndpoint::serve(QTcpSocket* socket) {
    // The whole head and the body announced in it must be there before anything is answered.
    QByteArray received = socket->peek(socket->bytesAvailable());
    qsizetype headEnd = received.indexOf("\r\n\r\n");
    // peek leaves the bytes buffered, so a partial request is parsed again when more data arrives.
    if (headEnd < 0) return;
    QByteArray head = received.left(headEnd).toLower();
    qsizetype lengthAt = head.indexOf("content-length:");
    // Skips the fifteen characters of "content-length:". For example, "content-length: 12" yields
    // 12, and a missing header means no body.
    qsizetype length = lengthAt < 0
                           ? 0
                           : head.mid(lengthAt + 15, head.indexOf('\r', lengthAt) - lengthAt - 15)
                                 .trimmed()
                                 .toLongLong();
    // For example, a head ending at offset 40 with length 12 needs 56 bytes.
    if (received.size() < headEnd + 4 + length) return;
    socket->readAll();

    QList<QByteArray> requestLine = received.left(received.indexOf("\r\n")).split(' ');
    QString method = QString::fromLatin1(requestLine.value(0));
    QString path = QString::fromLatin1(requestLine.value(1)).section(u'?', 0, 0);
    // Unanswered requests are recorded too, before the lookup.
    requests_.append(method + u' ' + path);

    auto found = answers_.constFind(method + u' ' + path);
    if (found == answers_.cend()) {
        socket->abort();
        return;
    }
    const auto& [status, body] = *found;
    socket->write(QStringLiteral("HTTP/1.1 %1 Answer\r\nContent-Type: application/json\r\n"
                                 "Content-Length: %2\r\nConnection: close\r\n\r\n")
                      .arg(status)
                      .arg(body.size())
                      .toLatin1() +
                  body);
    // Closes after each answer, matching the Connection: close header.
    socket->disconnectFromHost();
}

}  // namespace tolvarin::core::testing
