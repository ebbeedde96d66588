#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "signals/ObservableProperty.h"
#include "signals/Signal.h"
#include "signals/Subject.h"

namespace tolvarin::core {

// One event received on a subscribed channel.
struct PusherEvent {
    QString name;
    QString channel;
    QJsonObject data;
    QDateTime receivedAt;
};

// How long the client waits, for its pings and its reconnections.
struct PusherTiming {
    // Silence after which the client pings; the service's own value wins when it is shorter.
    std::chrono::milliseconds activityTimeout{120000};
    // A ping left unanswered this long counts as a lost connection.
    std::chrono::milliseconds pongTimeout{30000};
    // The first wait before reconnecting; it doubles with each failed attempt up to the longest.
    std::chrono::milliseconds firstReconnectDelay{1000};
    std::chrono::milliseconds longestReconnectDelay{30000};
};

// A client of the Pusher WebSocket protocol (version 7): connects to <service>/app/<key>,
// joins its channels once the service has established the connection, keeps a silent
// connection alive with pings, and reconnects with a growing delay while it is meant to be
// connected. Lives on the main thread.
class PusherClient : public QObject {
public:
    enum class State { Disconnected, Connecting, Connected };
    using Handler = std::function<void(const PusherEvent&)>;

    // The push address follows the service's: ws for http, wss (TLS) for https.
    PusherClient(const QString& key, const QUrl& serviceUrl, PusherTiming timing = {});
    ~PusherClient() override;

    static QUrl pushUrl(const QString& key, const QUrl& serviceUrl);

    void subscribe(const QString& channel);
    // Handles the named event on the channel; events whose data is not a dictionary are dropped.
    void bind(const QString& channel, const QString& event, Handler handler);

    void connect();
    void disconnect();

    ObservableProperty<State> state{State::Disconnected};
    // The socket id of the current connection; empty while not connected.
    QString socketId() const { return socketId_; }
    // The protocol's own events ("pusher:…") as they arrive, for diagnostics.
    Signal<QString> protocolEvents() const { return protocolEvents_.signal(); }

private:
    void openSocket();
    void onTextMessage(const QString& text);
    void onEstablished(const QJsonObject& data);
    void onProtocolError(const QJsonObject& data);
    void onClosed();
    void send(const QString& event, const QJsonObject& data);
    void noteActivity();
    void ping();

    const QUrl url_;
    const PusherTiming timing_;
    QWebSocket socket_;
    QTimer activityTimer_;
    QTimer pongTimer_;
    QTimer reconnectTimer_;
    bool wanted_ = false;
    // Set when the service refused us for good (an error code 4000–4099).
    bool refused_ = false;
    std::chrono::milliseconds nextDelay_;
    QString socketId_;
    std::set<QString> channels_;
    std::map<std::pair<QString, QString>, std::vector<Handler>> handlers_;
    Subject<QString> protocolEvents_;
};

}  // namespace tolvarin::core
