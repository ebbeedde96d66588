/*
 * Keeps one WebSocket connection to a Pusher-protocol service and dispatches its events to
 * handlers bound by channel and event name. connect opens the socket, and the service's
 * connection_established message marks the client Connected, subscribes every remembered channel
 * and arms the activity timer. Each incoming message re-arms that timer; when it runs out the
 * client pings and waits on the pong timer, and a missing answer aborts the socket. Every close,
 * however it comes, goes through the state change to onClosed, which reconnects after a doubling
 * delay unless the client was disconnected or the service refused it.
 */
#include "push/PusherClient.h"

#include <spdlog/spdlog.h>

#include <QJsonDocument>
#include <QUrlQuery>
#include <algorithm>

#include "logging/QtFormat.h"

namespace tolvarin::core {

namespace {

// Sent as the protocol query item of the connection address.
constexpr int kProtocolVersion = 7;

// Event data travels as a JSON text inside the message, or, from some services, as an object.
std::optional<QJsonObject> dataOf(const QJsonObject& message) {
    // Both forms give an object: a data text holding a JSON object is parsed, while an object is
    // taken as it is.
    const QJsonValue data = message.value(QLatin1String("data"));
    if (data.isObject()) return data.toObject();
    if (!data.isString()) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(data.toString().toUtf8());
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

bool isProtocolEvent(const QString& name) {
    // Events with these prefixes belong to the protocol and never reach bound handlers.
    return name.startsWith(QLatin1String("pusher:")) ||
           name.startsWith(QLatin1String("pusher_internal:"));
}

}  // namespace

PusherClient::PusherClient(const QString& key, const QUrl& serviceUrl, PusherTiming timing)
    : url_(pushUrl(key, serviceUrl)), timing_(timing), nextDelay_(timing.firstReconnectDelay) {
    // All three timers are single-shot and are re-armed explicitly after each use.
    activityTimer_.setSingleShot(true);
    pongTimer_.setSingleShot(true);
    reconnectTimer_.setSingleShot(true);
    QObject::connect(&activityTimer_, &QTimer::timeout, this, [this] { ping(); });
    QObject::connect(&pongTimer_, &QTimer::timeout, this, [this] {
        SPDLOG_INFO("Push channel: no answer to a ping; reconnecting");
        // Aborting moves the socket to UnconnectedState, which runs onClosed and schedules the
        // reconnect.
        socket_.abort();
    });
    QObject::connect(&reconnectTimer_, &QTimer::timeout, this, [this] { openSocket(); });
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { onTextMessage(text); });
    // A refused connection never reaches "connected", so its end shows only as a state change.
    QObject::connect(&socket_, &QWebSocket::stateChanged, this,
                     [this](QAbstractSocket::SocketState socketState) {
                         // The check keeps onClosed from running twice when the client is already
                         // Disconnected.
                         if (socketState == QAbstractSocket::UnconnectedState &&
                             state.get() != State::Disconnected)
                             onClosed();
                     });
    // Pings and pongs of the WebSocket itself show the connection is alive as well.
    QObject::connect(&socket_, &QWebSocket::pong, this, [this] { noteActivity(); });
}

PusherClient::~PusherClient() {
    // Clearing wanted_ and dropping the socket's connections before aborting keeps the abort from
    // calling onClosed on an object being destroyed.
    wanted_ = false;
    QObject::disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
}

QUrl PusherClient::pushUrl(const QString& key, const QUrl& serviceUrl) {
    QUrl url = serviceUrl;
    // An https service address gives wss; http or any other scheme gives ws.
    url.setScheme(serviceUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                                : QStringLiteral("ws"));
    // The service's path is replaced, not extended.
    url.setPath(QStringLiteral("/app/") + key);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("tolvarin"));
    url.setQuery(query);
    return url;
}

void PusherClient::subscribe(const QString& channel) {
    // A repeated channel is a no-op; when not connected the channel is sent on the next
    // connection_established.
    if (!channels_.insert(channel).second) return;
    if (state.get() == State::Connected)
        send(QStringLiteral("pusher:subscribe"), {{QStringLiteral("channel"), channel}});
}

void PusherClient::bind(const QString& channel, const QString& event, Handler handler) {
    // Handlers accumulate; binding the same one twice calls it twice.
    handlers_[{channel, event}].push_back(std::move(handler));
}

void PusherClient::connect() {
    wanted_ = true;
    // Clearing refused_ lets an explicit connect retry after the service refused the client.
    refused_ = false;
    // Already connecting, connected or waiting on a reconnect: the pending open takes care of it.
    if (state.get() != State::Disconnected || reconnectTimer_.isActive()) return;
    openSocket();
}

void PusherClient::disconnect() {
    wanted_ = false;
    reconnectTimer_.stop();
    activityTimer_.stop();
    pongTimer_.stop();
    // close leads through the state change to onClosed, which sees wanted_ false and does not
    // reconnect.
    if (state.get() != State::Disconnected) socket_.close();
}

void PusherClient::openSocket() {
    // A reconnect timer that fires after disconnect opens nothing.
    if (!wanted_) return;
    state.set(State::Connecting);
    socket_.open(url_);
}

void PusherClient::onTextMessage(const QString& text) {
    // Any message, even one that does not parse, counts as activity.
    noteActivity();
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) return;
    const QJsonObject message = document.object();
    const QString name = message.value(QLatin1String("event")).toString();
    if (isProtocolEvent(name)) {
        // Protocol events without usable data get an empty object.
        const QJsonObject data = dataOf(message).value_or(QJsonObject());
        if (name == QLatin1String("pusher:connection_established")) onEstablished(data);
        // Answers the service's own ping so the service keeps the connection.
        if (name == QLatin1String("pusher:ping")) send(QStringLiteral("pusher:pong"), {});
        if (name == QLatin1String("pusher:pong")) pongTimer_.stop();
        if (name == QLatin1String("pusher:error")) onProtocolError(data);
        if (name == QLatin1String("pusher:subscription_error"))
            SPDLOG_INFO("Push channel: the service refused the channel {}",
                        message.value(QLatin1String("channel")).toString());
        // Published after the client's own handling, including protocol events it does not know.
        protocolEvents_.sendNext(name);
        return;
    }
    const QString channel = message.value(QLatin1String("channel")).toString();
    // Events without a binding are dropped; a message with no channel matches bindings on the
    // empty channel name.
    auto found = handlers_.find({channel, name});
    if (found == handlers_.end()) return;
    std::optional<QJsonObject> data = dataOf(message);
    // A bound event whose data does not decode to an object is dropped.
    if (!data) return;
    PusherEvent event{name, channel, *data, QDateTime::currentDateTime()};
    // A handler may add bindings; iterate over a copy.
    const std::vector<Handler> handlers = found->second;
    for (const Handler& handler : handlers)
        handler(event);
}

void PusherClient::onEstablished(const QJsonObject& data) {
    socketId_ = data.value(QLatin1String("socket_id")).toString();
    // A successful connection resets the reconnect delay to its shortest.
    nextDelay_ = timing_.firstReconnectDelay;
    const int serviceTimeout = data.value(QLatin1String("activity_timeout")).toInt(0);
    auto timeout = timing_.activityTimeout;
    // For example, a local timeout of 120 s and a service value of 30 give 30 s; a service value
    // of zero or none keeps the local timeout.
    if (serviceTimeout > 0)
        timeout =
            std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(serviceTimeout));
    activityTimer_.setInterval(timeout);
    // Set before noteActivity, which arms the activity timer only when Connected.
    state.set(State::Connected);
    for (const QString& channel : channels_)
        send(QStringLiteral("pusher:subscribe"), {{QStringLiteral("channel"), channel}});
    noteActivity();
}

void PusherClient::onProtocolError(const QJsonObject& data) {
    const int code = data.value(QLatin1String("code")).toInt(0);
    SPDLOG_INFO("Push channel error {}: {}", code, data.value(QLatin1String("message")).toString());
    // The protocol's ranges: 4000–4099 never retry, 4100–4199 retry after a wait, 4200–4299
    // retry at once.
    if (code >= 4000 && code < 4100) refused_ = true;
    // The next reconnect happens at once; the doubling after it restarts at the shortest delay,
    // since zero doubled is still zero.
    if (code >= 4200 && code < 4300) nextDelay_ = std::chrono::milliseconds(0);
}

void PusherClient::onClosed() {
    activityTimer_.stop();
    pongTimer_.stop();
    socketId_.clear();
    // A close code in the never-retry range refuses in the same way as a protocol error.
    const int closeCode = socket_.closeCode();
    if (closeCode >= 4000 && closeCode < 4100) refused_ = true;
    // Set before the wanted_ check, so observers see every disconnection, intended ones included.
    state.set(State::Disconnected);
    if (!wanted_) return;
    if (refused_) {
        SPDLOG_INFO("Push channel refused by the service; not reconnecting");
        return;
    }
    // For example, with a shortest delay of 1 s and a longest of 30 s, successive reconnects wait
    // 1, 2, 4, 8, 16, 30 and then 30 s.
    reconnectTimer_.start(nextDelay_);
    nextDelay_ = std::min(timing_.longestReconnectDelay,
                          std::max(nextDelay_ * 2, timing_.firstReconnectDelay));
}

void PusherClient::send(const QString& event, const QJsonObject& data) {
    const QJsonObject message{{QStringLiteral("event"), event}, {QStringLiteral("data"), data}};
    // The data goes as a nested object, not as a JSON text.
    socket_.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void PusherClient::noteActivity() {
    // Outside Connected no timer is armed, so a socket still opening is not pinged.
    if (state.get() != State::Connected) return;
    pongTimer_.stop();
    // Restarting pushes the next ping a full interval past the latest message.
    activityTimer_.start();
}

void PusherClient::ping() {
    send(QStringLiteral("pusher:ping"), {});
    // Any message before the pong timer runs out stops it through noteActivity.
    pongTimer_.start(timing_.pongTimeout);
}

}  // namespace tolvarin::core
