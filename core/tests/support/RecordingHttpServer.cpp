/*
 * Listens on loopback at a port the system picks and buffers each connection's bytes by socket.
 * Whole requests are parsed out of that buffer as they complete. Each request is recorded, then
 * answered from the table by its path without the query, unless that path is held.
 */
#include "support/RecordingHttpServer.h"

#include <QTcpSocket>

namespace tolvarin::core::testing {

RecordingHttpServer::RecordingHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    // Takes every pending connection, since one signal can stand for several.
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { read(socket); });
            // With the socket as context, these connections go when it is deleted; its buffer is
            // dropped here too.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                ++closedConnections_;
                pending_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

void RecordingHttpServer::read(QTcpSocket* socket) {
    QByteArray& data = pending_[socket];
    data += socket->readAll();
    // Loops so that several requests arriving in one read are each handled.
    for (;;) {
        const qsizetype headerEnd = data.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        // Lines are split on LF and trimmed, which also strips the CR.
        const QList<QByteArray> lines = data.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        // With no content-length the body is empty. Example: headers ending at 30 with a length of
        // 5 need 39 bytes (30 + 4 + 5) before the request is taken.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The headers are parsed again on the next read, once more bytes have arrived.
        if (data.size() < headerEnd + 4 + length) return;
        request.body = data.mid(headerEnd + 4, length);
        data.remove(0, headerEnd + 4 + length);
        requests_.push_back(request);

        const QByteArray path = request.target.split('?').value(0);
        // A held request stays recorded but gets no answer.
        if (held_.contains(path)) continue;
        Answer answer =
            answers_.value(path, Answer{404, "application/json", R"({"error":"not found"})"});
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) +
                      " Answer\r\nContent-Type: " + answer.contentType + "\r\nContent-Length: " +
                      QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body);
    }
}

}  // namespace tolvarin::core::testing
