/*
 * Client for the service's JSON API. Each public call returns a lazy signal that, when subscribed,
 * merges the auth token into the parameters and sends one HTTP request on the main thread. send
 * builds the URL and puts parameters in the query for GET, HEAD and DELETE, or in a JSON body
 * otherwise. It announces start and finish through RequestNotifications, and readAnswer turns the
 * reply into one value plus completion, or an error. Disposing a subscription aborts a running
 * reply on the main thread. The token and user agent are guarded by a mutex; the base URL is fixed
 * at construction.
 */
#include "net/TVLServerClient.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <variant>

#include "app/ApplicationInfo.h"
#include "app/UserDefaults.h"
#include "net/RequestNotifications.h"
#include "net/ServerAddress.h"
#include "net/UserAgent.h"
#include "signals/Scheduler.h"
#include "util/Blank.h"
#include "util/Collections.h"

namespace tolvarin::core {

namespace {

// Status and body are filled only for HTTP-level failures, so callers can inspect the server's
// answer.
Error clientError(int code, const QString& message, int status = 0, QByteArray body = {}) {
    return Error{QLatin1String(kServerClientErrorDomain), code, message, status, std::move(body)};
}

// Form encoding for the query string; '+' and every reserved character are escaped, so values
// such as "a+b@example.org" arrive unchanged.
QString formEncode(const QJsonObject& parameters) {
    // Keys come out in QJsonObject's sorted order. Null and undefined values become empty, so
    // {"a": null} gives a=; numbers go through QVariant text.
    QStringList pairs;
    for (auto entry = parameters.begin(); entry != parameters.end(); ++entry) {
        const QJsonValue value = entry.value();
        QString text;
        if (value.isString()) {
            text = value.toString();
        } else if (value.isBool()) {
            // Booleans are sent as 1 or 0 rather than true or false.
            text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        } else if (!value.isNull() && !value.isUndefined()) {
            text = value.toVariant().toString();
        }
        pairs.push_back(QString::fromLatin1(QUrl::toPercentEncoding(entry.key()) + '=' +
                                            QUrl::toPercentEncoding(text)));
    }
    return pairs.join(QLatin1Char('&'));
}

QString pathWithId(const char* pattern, const QString& id) {
    // The id is percent-encoded, so a slash in it stays within one path segment: "a/b" becomes
    // "a%2Fb".
    return QString::fromLatin1(pattern).arg(QString::fromLatin1(QUrl::toPercentEncoding(id)));
}

bool isJsonContentType(const QString& contentType) {
    // Compares only the media type, ignoring parameters such as charset, and ignoring letter case.
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type == QLatin1String("text/json") ||
           type == QLatin1String("text/javascript");
}

// The answer of a finished reply: the parsed JSON, or the error it amounts to.
std::variant<QJsonValue, Error> readAnswer(QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply.readAll();
    // A status of 0 means no HTTP status arrived (for example a connection failure or an abort),
    // so the network error code is reported instead.
    if (status == 0) return clientError(reply.error(), reply.errorString());
    // Any status outside 2xx becomes an error with the status as its code; a 404 gives "Request
    // failed: Not Found (404)" and keeps the body.
    if (status < 200 || status > 299) {
        const QString reason =
            reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return clientError(status,
                           QStringLiteral("Request failed: %1 (%2)").arg(reason).arg(status),
                           status, body);
    }
    // An empty or whitespace-only body, such as a 204 answer, succeeds as null without a
    // content-type check.
    if (body.trimmed().isEmpty()) return QJsonValue(QJsonValue::Null);
    const QString contentType = reply.header(QNetworkRequest::ContentTypeHeader).toString();
    if (!isJsonContentType(contentType)) {
        return clientError(
            status,
            QStringLiteral("Request failed: unacceptable content-type: %1").arg(contentType),
            status, body);
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return clientError(
            status, QStringLiteral("The answer is not JSON: %1").arg(parseError.errorString()),
            status, body);
    }
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

quint64 nextRequestId() {
    // Atomic and process-wide, so ids stay distinct when requests are built on several threads;
    // the first id is 1.
    static std::atomic<quint64> counter = 0;
    return ++counter;
}

}  // namespace

TVLServerClient::TVLServerClient(QString servername, QString port)
    : baseUrl_(baseUrlText(servername, port)),
      userAgent_(defaultUserAgent()),
      network_(std::make_unique<QNetworkAccessManager>()) {}

TVLServerClient::~TVLServerClient() = default;

TVLServerClient& TVLServerClient::sharedTVLServerClient() {
    // Lives as long as the process: requests may still be answered while other statics go.
    static TVLServerClient* shared = [] {
        UserDefaults& defaults = UserDefaults::standard();
        QString servername = defaults.string(QStringLiteral("servername"));
        if (servername.isEmpty()) servername = QLatin1String(kServerName);
        // A missing or invalid value uses the built-in port. Any stored value is used as text, and
        // an empty one makes baseUrlText leave the port out.
        QVariant port = defaults.value(QStringLiteral("port"));
        return new TVLServerClient(servername,
                                   port.isValid() ? port.toString() : QLatin1String(kServerPort));
    }();
    return *shared;
}

QString TVLServerClient::authToken() const {
    std::lock_guard lock(mutex_);
    return authToken_;
}

void TVLServerClient::setAuthToken(const QString& token) {
    std::lock_guard lock(mutex_);
    authToken_ = token;
}

QString TVLServerClient::userAgent() const {
    std::lock_guard lock(mutex_);
    return userAgent_;
}

void TVLServerClient::setUserAgent(const QString& agent) {
    std::lock_guard lock(mutex_);
    userAgent_ = agent;
}

QJsonObject TVLServerClient::defaultParams() const {
    const QString token = authToken();
    // A blank token sends no auth_token parameter at all.
    if (!isNotBlank(token)) return {};
    return QJsonObject{{QStringLiteral("auth_token"), token}};
}

Signal<QJsonValue> TVLServerClient::startNewSessionForUser(const QString& email) {
    return enqueueRequestWithMethod("GET", QStringLiteral("/sessions/new"),
                                    {{QStringLiteral("email"), email}});
}

Signal<QJsonValue> TVLServerClient::sendResponse(const QString& response, const QString& email,
                                                 const QString& challenge) {
    return enqueueRequestWithMethod("POST", QStringLiteral("/sessions"),
                                    {{QStringLiteral("challenge"), challenge},
                                     {QStringLiteral("response"), response},
                                     {QStringLiteral("email"), email}});
}

Signal<QJsonValue> TVLServerClient::getAuthenticatedUserInfo() {
    return enqueueRequestWithMethod("GET", QStringLiteral("/user"), {});
}

Signal<QJsonValue> TVLServerClient::updateUserInfoWithDict(const QJsonObject& dictionary) {
    return enqueueRequestWithMethod("PUT", QStringLiteral("/user"), dictionary);
}

Signal<QJsonValue> TVLServerClient::uploadRecoveryKey(const QString& key, const QString& keyId) {
    return enqueueRequestWithMethod(
        "POST", QStringLiteral("/user/recovery_keys"),
        {{QStringLiteral("key"), key}, {QStringLiteral("key_id"), keyId}});
}

Signal<QJsonValue> TVLServerClient::getRecoveryKey(const QString& keyId) {
    return enqueueRequestWithMethod("GET", pathWithId("/user/recovery_keys/%1", keyId), {});
}

Signal<QJsonValue> TVLServerClient::getResetKey() {
    return enqueueRequestWithMethod("GET", QStringLiteral("/user/reset_key"), {});
}

Signal<QJsonValue> TVLServerClient::getUserWithId(const QString& userId) {
    return enqueueRequestWithMethod("GET", pathWithId("/users/%1", userId), {});
}

Signal<QJsonValue> TVLServerClient::shares() {
    return enqueueRequestWithMethod("GET", QStringLiteral("/shares"), {});
}

Signal<QJsonValue> TVLServerClient::getShareWithId(const QString& shareId) {
    return enqueueRequestWithMethod("GET", pathWithId("/shares/%1", shareId), {});
}

Signal<QJsonValue> TVLServerClient::createShareWithKeyId(const QString& keyId,
                                                         const QString& sharerId,
                                                         const QString& path) {
    // Shares created through this call always use the shek key type.
    return createShareWithParams({{QStringLiteral("key_id"), keyId},
                                  {QStringLiteral("sharer_id"), sharerId},
                                  {QStringLiteral("path"), path},
                                  {QStringLiteral("key_type"), QStringLiteral("shek")}});
}

Signal<QJsonValue> TVLServerClient::createShareWithParams(const QJsonObject& parameters) {
    return enqueueRequestWithMethod("POST", QStringLiteral("/shares"), parameters);
}

Signal<QJsonValue> TVLServerClient::updateShareWithId(const QString& shareId,
                                                      const QJsonObject& parameters) {
    return enqueueRequestWithMethod("PUT", pathWithId("/shares/%1", shareId), parameters);
}

Signal<QJsonValue> TVLServerClient::enqueueRequestWithMethod(const QByteArray& method,
                                                             const QString& path,
                                                             const QJsonObject& parameters) {
    // Nothing is sent until the signal is subscribed, and each subscription sends its own request.
    return Signal<QJsonValue>(
               [this, method, path, parameters](const Subscriber<QJsonValue>& subscriber) {
                   // The token is read now, when the request is built.
                   const QJsonObject merged = tvl_merge(defaultParams(), parameters);
                   Scheduler main = mainThreadScheduler();
                   // Off the main thread, the send is scheduled there, and the scheduled work is
                   // tied to the subscription so that disposing it also covers the pending send.
                   if (main.isCurrent()) {
                       send(method, path, merged, subscriber);
                   } else {
                       subscriber.subscription().add(
                           main.schedule([this, method, path, merged, subscriber] {
                               send(method, path, merged, subscriber);
                           }));
                   }
               })
        .named(QStringLiteral("%1 %2").arg(QString::fromLatin1(method), path));
}

void TVLServerClient::send(const QByteArray& method, const QString& path,
                           const QJsonObject& parameters,
                           const Subscriber<QJsonValue>& subscriber) {
    // A bad base or path fails the subscriber at once, without a network request or an
    // announcement.
    std::optional<QUrl> url = requestUrl(baseUrl_, path);
    if (!url) {
        subscriber.sendError(clientError(QNetworkReply::ProtocolUnknownError,
                                         QStringLiteral("Bad URL: %1 on %2").arg(path, baseUrl_)));
        return;
    }
    // For the other methods the parameters travel as a compact JSON body, so PUT /user sends the
    // dictionary as JSON and an empty object sends {}.
    const bool inQuery = method == "GET" || method == "HEAD" || method == "DELETE";
    if (inQuery && !parameters.isEmpty()) url->setQuery(formEncode(parameters), QUrl::StrictMode);

    QNetworkRequest request(*url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", userAgent().toUtf8());
    QByteArray body;
    if (!inQuery) {
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        body = QJsonDocument(parameters).toJson(QJsonDocument::Compact);
    }

    // Status 0 and no error until the reply finishes; the same record, updated, is announced at
    // finish.
    RequestRecord record{nextRequestId(), method, *url, 0, std::nullopt};
    // The QPointer becomes null once the reply is deleted, which the abort check below relies on
    // after deleteLater.
    QPointer<QNetworkReply> reply = network_->sendCustomRequest(request, method, body);
    RequestNotifications::announceStart(record);
    // The reply is the connection context, so the handler is dropped if the reply is destroyed
    // first.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, record, subscriber]() mutable {
        auto answer = readAnswer(*reply);
        record.url = reply->url();
        record.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (auto* error = std::get_if<Error>(&answer)) record.error = *error;
        // Deleted later rather than now, because this handler runs inside the reply's own signal.
        reply->deleteLater();
        // The finish is announced before the subscriber hears the outcome, so loggers see it
        // first.
        RequestNotifications::announceFinish(record);
        if (auto* error = std::get_if<Error>(&answer)) {
            subscriber.sendError(*error);
        } else {
            subscriber.sendNext(std::get<QJsonValue>(answer));
            subscriber.sendCompleted();
        }
    });
    // Disposal may come from any thread; the reply is only touched on the main thread.
    subscriber.subscription().add([reply] {
        auto abort = [reply] {
            // isRunning keeps a finished reply from being aborted. Aborting a running reply emits
            // finished, and readAnswer turns that into a status-0 error.
            if (reply && reply->isRunning()) reply->abort();
        };
        Scheduler main = mainThreadScheduler();
        if (main.isCurrent()) {
            abort();
        } else {
            main.schedule(abort);
        }
    });
}

}  // namespace tolvarin::core
