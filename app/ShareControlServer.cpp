/*
 * Serves tolvarinctl's share commands over a local socket. Each connection sends one line holding
 * a JSON object. readRequest reads it and stops reading that socket. perform checks the command
 * and the login state, refreshes the share list from the service, then, on the server's thread,
 * either lists the stored shares or hands the request to changeShare, which allows or blocks an
 * outgoing share. Every answer is one compact JSON line followed by a disconnect, and pending
 * service requests live in requests_ until the server goes.
 */
#include "ShareControlServer.h"

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>

#include "control/ShareControl.h"
#include "logging/QtFormat.h"
#include "sharing/TVLSharingManager.h"
#include "store/TVLUserStore.h"

namespace tolvarin::app {

using core::shareControlFailure;
using core::TVLShare;

namespace {

// A request is one short line; anything longer is not ours.
constexpr qint64 kLongestRequest = 4096;

// Incoming shares are another user's key; outgoing ones were asked of this user. The name, else
// the service's user id.
QString otherUser(const TVLShare& share, bool incoming) {
    // A full name that is absent or only whitespace falls back to the id below.
    const std::optional<QString>& name = incoming ? share.sharerFullName : share.shareeFullName;
    if (name && !name->trimmed().isEmpty()) return *name;
    // Incoming shares fall back to the sharer and outgoing ones to the e-mail; when that is absent
    // too, the result is an empty string.
    return (incoming ? share.sharer : share.email).value_or(QString());
}

// Absent fields get fixed answers: no server id gives an empty id, an unknown direction counts as
// outgoing, unknown permission reads "not allowed", and an unknown read state counts as unread.
QJsonObject shareToJson(const TVLShare& share) {
    const bool incoming = share.incoming.value_or(false);
    return {
        {QStringLiteral("id"), share.serverId ? QString::number(*share.serverId) : QString()},
        {QStringLiteral("direction"),
         incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing")},
        {QStringLiteral("with"), otherUser(share, incoming)},
        {QStringLiteral("folder"), share.folder.value_or(QString())},
        {QStringLiteral("state"),
         share.allowed.value_or(false) ? QStringLiteral("allowed") : QStringLiteral("not allowed")},
        {QStringLiteral("unread"), !share.read.value_or(false)},
    };
}

QJsonObject shareList(const std::vector<TVLShare>& shares) {
    QJsonArray list;
    for (const TVLShare& share : shares)
        list.append(shareToJson(share));
    // A list answer always carries ok true, even with no shares.
    return {{QStringLiteral("ok"), true}, {QStringLiteral("shares"), list}};
}

}  // namespace

ShareControlServer::ShareControlServer(core::TVLSharingManager& manager,
                                       const core::ObservableProperty<bool>& loggedIn)
    : manager_(manager), loggedIn_(loggedIn) {
    // Restricts the socket to the user who runs the server.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, [this] { accept(); });
}

ShareControlServer::~ShareControlServer() {
    // The pending subscriptions capture this, so they are disposed before the server closes.
    requests_.reset();
    server_.close();
}

bool ShareControlServer::listen() {
    const QString path = core::shareControlSocketPath();
    // Only one client runs per user (the process lock), so a socket left here is stale.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
        spdlog::error("Cannot listen for share commands at {}: {}", path, server_.errorString());
        return false;
    }
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    return true;
}

void ShareControlServer::accept() {
    // Takes every pending connection, since one signal can stand for several.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // The socket deletes itself once the client disconnects.
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the connection's context, so the handler goes away with it.
        QObject::connect(socket, &QLocalSocket::readyRead, socket,
                         [this, socket] { readRequest(socket); });
    }
}

void ShareControlServer::readRequest(QLocalSocket* socket) {
    // A partial line waits for more data. Once more than 4096 bytes are buffered with no newline,
    // the client is dropped.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestRequest) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kLongestRequest);
    // One request per connection: later data on this socket starts nothing.
    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
    // Becomes null if the socket is deleted before the answer arrives, and the answer is then
    // dropped.
    QPointer<QLocalSocket> target(socket);
    // Answers may come on the service client's thread; the socket is written on its own.
    Reply reply = [this, target](const QJsonObject& answer) {
        QMetaObject::invokeMethod(
            &server_,
            [target, answer] {
                if (!target) return;
                target->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                // Called after the write, so the answer goes out before the connection closes.
                target->disconnectFromServer();
            },
            Qt::QueuedConnection);
    };
    const QJsonDocument request = QJsonDocument::fromJson(line);
    // Plain text or a JSON array gets a failure answer.
    if (!request.isObject()) {
        reply(shareControlFailure(QStringLiteral("the request is not a JSON object")));
        return;
    }
    perform(request.object(), std::move(reply));
}

void ShareControlServer::perform(const QJsonObject& request, Reply reply) {
    // Missing fields read as empty strings.
    const QString command = request.value(QLatin1String("command")).toString();
    const QString shareId = request.value(QLatin1String("id")).toString().trimmed();
    const bool changes = command == QLatin1String(core::kShareControlAllow) ||
                         command == QLatin1String(core::kShareControlBlock);
    // Anything other than allow, block or list fails here, even before the login check; an empty
    // command does too.
    if (!changes && command != QLatin1String(core::kShareControlList)) {
        reply(shareControlFailure(QStringLiteral("unknown command: ") + command));
        return;
    }
    // Checked before the service is asked for anything.
    if (!loggedIn_.get()) {
        reply(shareControlFailure(QStringLiteral("not signed in")));
        return;
    }
    // The list is brought up to date first, so a request that just arrived can be answered.
    auto afterFetch = [this, command, shareId, changes, reply] {
        // Queued onto the server's thread because the fetch may finish on another one.
        QMetaObject::invokeMethod(
            &server_,
            [this, command, shareId, changes, reply] {
                if (changes)
                    changeShare(command, shareId, reply);
                else
                    reply(shareList(manager_.userStore().shares()));
            },
            Qt::QueuedConnection);
    };
    // Fetched values are ignored; only the stored list matters. A failed fetch is logged and still
    // answered from the stored list, so an error and a completion both lead to afterFetch.
    requests_.get().add(manager_.fetchShares().subscribe(
        [](const auto&) {},
        [afterFetch](const core::Error& error) {
            spdlog::info("Share list not refreshed: {}", error.description());
            afterFetch();
        },
        afterFetch));
}

void ShareControlServer::changeShare(const QString& command, const QString& shareId, Reply reply) {
    const std::optional<TVLShare> share = manager_.userStore().returnShareWithShareId(shareId);
    // An empty id, or one the store does not know, gets a failure naming that id.
    if (shareId.isEmpty() || !share) {
        reply(shareControlFailure(QStringLiteral("no share with id ") + shareId));
        return;
    }
    // Incoming shares belong to another user's key, so they are refused.
    if (share->incoming.value_or(false)) {
        reply(shareControlFailure(
            QStringLiteral("share %1 is another user's key; only its owner can allow or block it")
                .arg(shareId)));
        return;
    }
    const bool allow = command == QLatin1String(core::kShareControlAllow);
    // Shared by the value and completion callbacks; it keeps the last share the manager emitted.
    auto last = std::make_shared<std::optional<TVLShare>>();
    requests_.get().add((allow ? manager_.approveShare(*share) : manager_.blockShare(*share))
                            .subscribe([last](const TVLShare& stored) { *last = stored; },
                                       [reply](const core::Error& error) {
                                           reply(shareControlFailure(error.description()));
                                       },
                                       [reply, last] {
                                           std::vector<TVLShare> changed;
                                           // The answer lists the changed share, or is an empty
                                           // list when nothing was emitted.
                                           if (*last) changed.push_back(**last);
                                           reply(shareList(changed));
                                       }));
}

}  // namespace tolvarin::app
