#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <memory>
#include <mutex>

#include "signals/Signal.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tolvarin::core {

// The domain of the service client's errors. The code is the HTTP status for an answer that
// was not accepted, the network error's number for a request that got no answer.
inline constexpr const char* kServerClientErrorDomain = "TVLServerClientErrorDomain";

// The client's only way to the service: one JSON request per operation against the base
// address. Every operation is a cold signal: the request is built (reading authToken) and sent
// on subscription, the parsed answer arrives on the main thread as one value followed by
// completion, a failure as an Error carrying the HTTP status when there was a response, and
// disposing cancels the request. Create and destroy the client on the main thread.
class TVLServerClient {
public:
    TVLServerClient(QString servername, QString port);
    TVLServerClient(const TVLServerClient&) = delete;
    TVLServerClient& operator=(const TVLServerClient&) = delete;
    ~TVLServerClient();

    // Made on first use from the user defaults "servername" and "port".
    static TVLServerClient& sharedTVLServerClient();

    const QString& baseUrl() const { return baseUrl_; }

    QString authToken() const;
    void setAuthToken(const QString& token);
    QString userAgent() const;
    void setUserAgent(const QString& agent);

    // The parameters added to every request: the auth_token pair, or nothing.
    QJsonObject defaultParams() const;

    Signal<QJsonValue> startNewSessionForUser(const QString& email);
    Signal<QJsonValue> sendResponse(const QString& response, const QString& email,
                                    const QString& challenge);
    Signal<QJsonValue> getAuthenticatedUserInfo();
    Signal<QJsonValue> updateUserInfoWithDict(const QJsonObject& dictionary);
    Signal<QJsonValue> uploadRecoveryKey(const QString& key, const QString& keyId);
    Signal<QJsonValue> getRecoveryKey(const QString& keyId);
    Signal<QJsonValue> getResetKey();
    Signal<QJsonValue> getUserWithId(const QString& userId);
    Signal<QJsonValue> shares();
    Signal<QJsonValue> getShareWithId(const QString& shareId);
    Signal<QJsonValue> createShareWithKeyId(const QString& keyId, const QString& sharerId,
                                            const QString& path);
    Signal<QJsonValue> createShareWithParams(const QJsonObject& parameters);
    Signal<QJsonValue> updateShareWithId(const QString& shareId, const QJsonObject& parameters);

    // Every operation goes through here: GET parameters travel in the query string, POST and
    // PUT parameters as a JSON body; the default parameters are merged in, the caller's win.
    Signal<QJsonValue> enqueueRequestWithMethod(const QByteArray& method, const QString& path,
                                                const QJsonObject& parameters);

private:
    void send(const QByteArray& method, const QString& path, const QJsonObject& parameters,
              const Subscriber<QJsonValue>& subscriber);

    QString baseUrl_;
    mutable std::mutex mutex_;  // guards authToken_ and userAgent_
    QString authToken_;
    QString userAgent_;
    std::unique_ptr<QNetworkAccessManager> network_;  // lives on the main thread
};

}  // namespace tolvarin::core
