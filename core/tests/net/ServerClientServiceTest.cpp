/*
 * Runs TVLServerClient against a real service process on loopback, seeded with one account in
 * SetUp. signIn performs the challenge-and-response login. It fetches a challenge and salt, hashes
 * the password with the salt, hashes that again with the challenge, and stores the returned token
 * so later calls are authenticated. The tests cover a successful sign-in and user read, a wrong
 * response refused with 422, a forged token refused with 401, and round trips of account keys and
 * recovery keys.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonObject>

#include "ServiceProcess.h"
#include "net/TVLServerClient.h"
#include "support/Recorder.h"

namespace tolvarin::core {
namespace {

using service::testing::ServiceProcess;
using testing::awaitEnd;

// SHA-512 of the text's UTF-8 bytes, Base64-encoded; signIn nests it twice, so the response is
// sha512Base64(sha512Base64(password + salt) + challenge).
QString sha512Base64(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toBase64());
}

// Fails the test unless the signal completed without error, then answers the first value as an
// object. When nothing arrived it answers an empty object, so later field reads give empty values
// instead of touching a missing element.
QJsonObject only(const testing::Recorder<QJsonValue>& recorder) {
    EXPECT_FALSE(recorder.error()) << recorder.error()->description().toStdString();
    EXPECT_TRUE(recorder.completed());
    return recorder.values().empty() ? QJsonObject() : recorder.values().front().toObject();
}

// The real service on loopback with one account, and a client pointed at it.
class ServerClientAgainstService : public ::testing::Test {
protected:
    void SetUp() override {
        // addUser answers 0 on success; ASSERT stops the test here, since every test in this
        // fixture needs this account.
        ASSERT_EQ(service_.addUser("a+b@example.org", "Alba", "correct horse"), 0);
    }

    // Signs in by challenge and response and keeps the token; answers the session object.
    QJsonObject signIn(const QString& password) {
        QJsonObject started = only(awaitEnd(client_.startNewSessionForUser(kEmail)));
        const QString challenge = started["challenge"].toString();
        const QString response =
            sha512Base64(sha512Base64(password + started["auth_salt"].toString()) + challenge);
        auto answer = awaitEnd(client_.sendResponse(response, kEmail, challenge));
        // A refused response returns an empty object without storing a token, before only() would
        // count the error as a test failure.
        if (answer.error()) return {};
        QJsonObject session = only(answer);
        client_.setAuthToken(session["auth_token"].toString());
        return session;
    }

    const QString kEmail = "a+b@example.org";
    ServiceProcess service_;
    // Declared after service_, and members initialise in declaration order, so the service already
    // exists and its port is known when the client is built.
    TVLServerClient client_{"http://127.0.0.1", QString::number(service_.port())};
};

TEST_F(ServerClientAgainstService, SignsInAndReadsTheUser) {
    QJsonObject session = signIn("correct horse");
    EXPECT_FALSE(session["auth_token"].toString().isEmpty());
    EXPECT_FALSE(session["pusher_key"].toString().isEmpty());

    QJsonObject user = only(awaitEnd(client_.getAuthenticatedUserInfo()));
    EXPECT_EQ(user["first_name"].toString(), "Alba");
    EXPECT_FALSE(user["id"].toVariant().toString().isEmpty());
}

TEST_F(ServerClientAgainstService, AWrongPasswordIsRefusedWith422) {
    QJsonObject started = only(awaitEnd(client_.startNewSessionForUser(kEmail)));
    // "wrong" is not the double hash the service checks, so the session is refused.
    auto answer = awaitEnd(client_.sendResponse("wrong", kEmail, started["challenge"].toString()));
    ASSERT_TRUE(answer.error());
    EXPECT_EQ(answer.error()->httpStatus, 422);
}

TEST_F(ServerClientAgainstService, AnInvalidSessionReadsAs401) {
    client_.setAuthToken("forged");
    auto answer = awaitEnd(client_.getAuthenticatedUserInfo());
    ASSERT_TRUE(answer.error());
    EXPECT_EQ(answer.error()->httpStatus, 401);
}

TEST_F(ServerClientAgainstService, AccountDataAndRecoveryKeysRoundTrip) {
    signIn("correct horse");
    auto upload = awaitEnd(client_.updateUserInfoWithDict(
        {{"user", QJsonObject{{"access_key", "QUs="}, {"packing_key", "UEs="}}}}));
    EXPECT_TRUE(upload.completed());
    QJsonObject user = only(awaitEnd(client_.getAuthenticatedUserInfo()));
    EXPECT_EQ(user["access_key"].toString(), "QUs=");
    EXPECT_EQ(user["packing_key"].toString(), "UEs=");

    EXPECT_TRUE(
        awaitEnd(client_.uploadRecoveryKey("d3JhcHBlZA==", "1234567890123456")).completed());
    // The recovery key is read back under the same 16-character value it was uploaded with.
    QJsonObject recovery = only(awaitEnd(client_.getRecoveryKey("1234567890123456")));
    EXPECT_EQ(recovery["key"].toString(), "d3JhcHBlZA==");
    EXPECT_TRUE(only(awaitEnd(client_.getResetKey())).contains("key"));
    // shares() answers a JSON array rather than an object, so only() is not used here.
    EXPECT_TRUE(awaitEnd(client_.shares()).values().front().isArray());
}

}  // namespace
}  // namespace tolvarin::core
