/*
 * Carries out the shares commands by talking to the running tolvarin over a local socket at
 * shareControlSocketPath. It connects within kConnectTime and sends one compact JSON request line
 * built from the Command. It then waits up to kAnswerTime for one JSON answer line. When the
 * answer's ok is true it prints the shares array; otherwise it prints the answer's error text.
 */
#include "ShareCommands.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTextStream>

#include <chrono>
#include <optional>

#include "Commands.h"
#include "ProgramOutput.h"
#include "control/ShareControl.h"

namespace tolvarin::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTime = 3s;
// Allowing asks the service for the other user's certificate, then stores the key.
constexpr auto kAnswerTime = 120s;

int fail(const QString& line) {
    QTextStream(stderr) << "tolvarinctl: " << line << '\n';
    return kFailed;
}

QJsonObject requestFor(const Command& command) {
    switch (command.kind) {
        case Command::Kind::allowShare:
            return {{QStringLiteral("command"), QLatin1String(core::kShareControlAllow)},
                    {QStringLiteral("id"), command.shareId}};
        case Command::Kind::blockShare:
            return {{QStringLiteral("command"), QLatin1String(core::kShareControlBlock)},
                    {QStringLiteral("id"), command.shareId}};
        default:
            // Any other kind, including plain shares, asks for the list.
            return {{QStringLiteral("command"), QLatin1String(core::kShareControlList)}};
    }
}

// One request line out, one answer line back; nothing when the answer did not come.
std::optional<QJsonObject> exchange(QLocalSocket& socket, const QJsonObject& request) {
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // The write must finish within kConnectTime, three seconds.
    if (!socket.waitForBytesWritten(std::chrono::milliseconds(kConnectTime).count()))
        return std::nullopt;
    const QDeadlineTimer deadline(kAnswerTime);
    // Waits in slices of at most one second so the deadline and a closed connection are checked
    // between them. A socket that is no longer connected and has no bytes left ends the wait at
    // once.
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return std::nullopt;
        if (deadline.hasExpired()) return std::nullopt;
        socket.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
    }
    // Only the first line is read. A line that is not a JSON object counts as no answer.
    const QJsonDocument answer = QJsonDocument::fromJson(socket.readLine());
    if (!answer.isObject()) return std::nullopt;
    return answer.object();
}

void printShares(const QJsonArray& shares) {
    QTextStream out(answerStream());
    if (shares.isEmpty()) {
        out << "No shares.\n";
        return;
    }
    // Negative widths in QString::arg pad on the right, so an id "ab" is followed by six spaces in
    // the 8-wide ID column. FOLDER, the last column, is not padded.
    out << QStringLiteral("%1  %2  %3  %4  %5  %6\n")
               .arg(QStringLiteral("ID"), -8)
               .arg(QStringLiteral("DIRECTION"), -9)
               .arg(QStringLiteral("STATE"), -11)
               .arg(QStringLiteral("UNREAD"), -6)
               .arg(QStringLiteral("WITH"), -24)
               .arg(QStringLiteral("FOLDER"));
    for (const QJsonValue& value : shares) {
        const QJsonObject share = value.toObject();
        auto text = [&share](const char* key) {
            return share.value(QLatin1String(key)).toString();
        };
        out << QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                   .arg(text("id"), -8)
                   .arg(text("direction"), -9)
                   .arg(text("state"), -11)
                   .arg(share.value(QLatin1String("unread")).toBool() ? QStringLiteral("yes")
                                                                      : QStringLiteral("no"),
                        -6)
                   .arg(text("with"), -24)
                   .arg(text("folder"));
    }
}

}  // namespace

int runShareCommand(const Command& command) {
    const QString path = core::shareControlSocketPath();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(std::chrono::milliseconds(kConnectTime).count()))
        return fail(
            QStringLiteral("no running tolvarin for this user (nothing answers at %1)").arg(path));
    const std::optional<QJsonObject> answer = exchange(socket, requestFor(command));
    if (!answer) return fail(QStringLiteral("tolvarin did not answer"));
    // An answer without ok, or with ok false, fails with its error text, which is empty when the
    // answer gives none.
    if (!answer->value(QLatin1String("ok")).toBool())
        return fail(answer->value(QLatin1String("error")).toString());
    // Allow and block answers are printed the same way. A missing shares array reads as empty and
    // prints "No shares."
    printShares(answer->value(QLatin1String("shares")).toArray());
    return kSucceeded;
}

}  // namespace tolvarin::app
