/*
 * Checks what TVLServerClient puts on the wire and how it reads answers, using
 * RecordingHttpServer, which logs each request and can be told what to answer or to hold a path
 * open. The fixture points the client at the server's base URL with an empty port. Tests cover GET
 * versus POST/PUT encoding and how the stored auth token is added. They also cover the fixed
 * headers, delivery of parsed answers on the main thread, and mapping refused or unparsable
 * answers to errors with status and body. Further cases are empty 204 answers, laziness until
 * subscription with cancellation on dispose, and failures for an unreachable port or a malformed
 * address.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrlQuery>

#include "net/TVLServerClient.h"
#include "net/UserAgent.h"
#include "signals/BackgroundSerialQueue.h"
#include "support/Recorder.h"
#include "support/RecordingHttpServer.h"

namespace tolvarin::core {
namespace {

using testing::awaitEnd;
using testing::RecordingHttpServer;

class ServerClientWire : public ::testing::Test {
protected:
    // An empty port leaves the server's base URL unchanged, as baseUrlText does for a blank port.
    ServerClientWire() : client_(server_.baseUrl(), "") {}

    const RecordingHttpServer::Request& lastRequest() const { return server_.requests().back(); }
    QUrlQuery lastQuery() const {
        return QUrlQuery(QUrl::fromEncoded(lastRequest().target).query(QUrl::FullyDecoded));
    }
    QJsonObject lastBody() const { return QJsonDocument::fromJson(lastRequest().body).object(); }

    RecordingHttpServer server_;
    TVLServerClient client_;
};

TEST_F(ServerClientWire, GetParametersTravelInTheQueryStringWithTheTokenOnlyWhenSet) {
    awaitEnd(client_.startNewSessionForUser("a+b@example.org"));
    EXPECT_EQ(lastRequest().method, "GET");
    // With no token set there is no auth_token item at all, and "+" and "@" in the email are
    // percent-encoded, which keeps "+" from being read back as a space.
    EXPECT_EQ(lastRequest().target, "/sessions/new?email=a%2Bb%40example.org");
    EXPECT_TRUE(lastRequest().body.isEmpty());

    client_.setAuthToken("token-1");
    awaitEnd(client_.startNewSessionForUser("a@example.org"));
    EXPECT_EQ(lastQuery().queryItemValue("email"), "a@example.org");
    EXPECT_EQ(lastQuery().queryItemValue("auth_token"), "token-1");
    // The token travels as a query item, not as a header.
    EXPECT_FALSE(lastRequest().headers.contains("auth_token"));
}

TEST_F(ServerClientWire, TheCallersTokenWinsAndABlankTokenCountsAsNone) {
    client_.setAuthToken("stored");
    awaitEnd(client_.enqueueRequestWithMethod("GET", "/user", {{"auth_token", "mine"}}));
    // A caller-supplied auth_token replaces the stored one; allQueryItemValues would list both if
    // two had been added.
    EXPECT_EQ(lastQuery().allQueryItemValues("auth_token"), QStringList{"mine"});

    // Whitespace-only and null tokens both count as no token, so the target carries no query
    // string at all.
    for (const QString& blank : {QString(" \n\t"), QString()}) {
        client_.setAuthToken(blank);
        awaitEnd(client_.getAuthenticatedUserInfo());
        EXPECT_EQ(lastRequest().target, "/user");
    }
}

TEST_F(ServerClientWire, PostAndPutParametersTravelAsOneJsonBody) {
    client_.setAuthToken("token-2");
    awaitEnd(client_.sendResponse("resp", "a@example.org", "chal"));
    EXPECT_EQ(lastRequest().method, "POST");
    EXPECT_EQ(lastRequest().target, "/sessions");
    EXPECT_EQ(lastRequest().headers.value("content-type"), "application/json; charset=utf-8");
    // POST merges the call's parameters and the stored token into a single JSON object in the
    // body.
    EXPECT_EQ(lastBody(), (QJsonObject{{"challenge", "chal"},
                                       {"response", "resp"},
                                       {"email", "a@example.org"},
                                       {"auth_token", "token-2"}}));

    // The id is percent-encoded into the path ("a b" becomes "a%20b"), and a null value is kept in
    // the body rather than dropped.
    awaitEnd(client_.updateShareWithId("a b", {{"key", QJsonValue::Null}}));
    EXPECT_EQ(lastRequest().method, "PUT");
    EXPECT_EQ(lastRequest().target, "/shares/a%20b");
    EXPECT_EQ(lastBody(), (QJsonObject{{"key", QJsonValue::Null}, {"auth_token", "token-2"}}));
}

TEST_F(ServerClientWire, EveryRequestAcceptsJsonAndCarriesTheUserAgent) {
    client_.setUserAgent(defaultUserAgent() + clientUserAgentSuffix());
    awaitEnd(client_.shares());
    EXPECT_EQ(lastRequest().headers.value("accept"), "application/json");
    const QByteArray agent = lastRequest().headers.value("user-agent");
    // The agent must contain the platform section and end with the client suffix.
    EXPECT_TRUE(agent.contains(" (Linux ")) << agent.toStdString();
    EXPECT_TRUE(agent.endsWith(" Tolvarin Linux Client/1.0")) << agent.toStdString();
}

TEST_F(ServerClientWire, AnswersArriveParsedOnTheMainThread) {
    // The content type is text/javascript, yet the array of two objects below shows the body is
    // still parsed as JSON.
    server_.answer("/shares", {200, "text/javascript", R"([{"id": 1}, {"id": 2}])"});
    BackgroundSerialQueue queue("test.client");
    QThread* deliveredOn = nullptr;
    auto recorder = awaitEnd(
        client_.shares().subscribeOn(queue.scheduler()).doNext([&deliveredOn](const QJsonValue&) {
            deliveredOn = QThread::currentThread();
        }));
    ASSERT_EQ(recorder.values().size(), 1u);
    EXPECT_EQ(recorder.values()[0].toArray().size(), 2);
    EXPECT_TRUE(recorder.completed());
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

TEST_F(ServerClientWire, RefusedAnswersFailWithTheirStatus) {
    struct Case {
        const char* name;
        RecordingHttpServer::Answer answer;
        int status;
    };
    // The last two cases answer 200 but still fail, one for an HTML content type and one for a
    // body that does not parse; each error keeps the status and the raw body.
    for (const Case& c : {Case{"unauthorised", {401, "application/json", R"({"error":"no"})"}, 401},
                          Case{"unprocessable", {422, "application/json", "{}"}, 422},
                          Case{"html", {200, "text/html", "<html></html>"}, 200},
                          Case{"broken json", {200, "application/json", "{nope"}, 200}}) {
        server_.answer("/user", c.answer);
        auto recorder = awaitEnd(client_.getAuthenticatedUserInfo());
        ASSERT_TRUE(recorder.error()) << c.name;
        EXPECT_EQ(recorder.error()->httpStatus, c.status) << c.name;
        EXPECT_EQ(recorder.error()->responseBody, c.answer.body) << c.name;
        EXPECT_TRUE(recorder.values().empty()) << c.name;
    }
}

TEST_F(ServerClientWire, AnEmptyAnswerIsASuccessWithoutContent) {
    // A 204 with no content type and no body completes with a single null value rather than an
    // error.
    server_.answer("/user", {204, "", ""});
    auto recorder = awaitEnd(client_.updateUserInfoWithDict({{"user", QJsonObject{}}}));
    EXPECT_TRUE(recorder.completed());
    ASSERT_EQ(recorder.values().size(), 1u);
    EXPECT_TRUE(recorder.values()[0].isNull());
}

TEST_F(ServerClientWire, NothingIsSentBeforeSubscriptionAndDisposingCancels) {
    // Creating the signal alone sends nothing: 20 ms of events later the server still has no
    // requests.
    auto signal = client_.getResetKey();
    testing::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(server_.requests().empty());

    // hold keeps the request open without answering, so the dispose below happens while it is in
    // flight.
    server_.hold("/user/reset_key");
    testing::Recorder<QJsonValue> recorder;
    Disposable subscription = recorder.subscribeTo(signal);
    ASSERT_TRUE(testing::runEventsUntil([&] { return server_.requests().size() == 1; }));
    subscription.dispose();
    // Disposing closes the connection on the server side, and afterwards the recorder sees no
    // value, error or completion.
    EXPECT_TRUE(testing::runEventsUntil([&] { return server_.closedConnections() == 1; }));
    testing::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(recorder.ended());
    EXPECT_TRUE(recorder.values().empty());
}

TEST(ServerClient, AnUnreachableServiceFailsWithoutAStatus) {
    // Port 1 on loopback is expected to refuse the connection, giving a transport error with no
    // HTTP response, in kServerClientErrorDomain.
    TVLServerClient client("http://127.0.0.1", "1");
    auto recorder = awaitEnd(client.startNewSessionForUser("a@example.org"));
    ASSERT_TRUE(recorder.error());
    EXPECT_FALSE(recorder.error()->hasHttpResponse());
    EXPECT_EQ(recorder.error()->domain, kServerClientErrorDomain);
}

TEST(ServerClient, ABadAddressFailsAtOnce) {
    TVLServerClient client("no scheme here", "");
    testing::Recorder<QJsonValue> recorder;
    // No event loop is run: the error is already recorded when subscribeTo returns, because no URL
    // can be built from the address.
    recorder.subscribeTo(client.getAuthenticatedUserInfo());
    ASSERT_TRUE(recorder.error());
    EXPECT_TRUE(recorder.error()->message.startsWith("Bad URL"));
}

}  // namespace
}  // namespace tolvarin::core
