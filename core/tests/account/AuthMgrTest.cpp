/*
 * Drives the sign-in manager end to end against a real service process started for each test. Each
 * Device pairs a store file, a service client and a manager, and devices given the same name reuse
 * one store file, so a later device reads what an earlier one wrote. Tests wait for sign-in with
 * awaitEnd, then check the manager's flags, the store's fields, the service database and its
 * request log. Some tests stop the service to force offline sign-in. Others use a recording HTTP
 * server that answers only chosen paths, so they can check exactly which requests were sent. The
 * last two tests check the challenge response formula and the account upload's shape without any
 * service.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include "ServiceDatabase.h"
#include "ServiceProcess.h"
#include "TestAccount.h"
#include "auth/TLAuthMgr.h"
#include "auth/TLError.h"
#include "net/TVLServerClient.h"
#include "store/TVLUserStore.h"
#include "store/TextHelpers.h"
#include "support/LogCapture.h"
#include "support/Recorder.h"
#include "support/RecordingHttpServer.h"
#include "util/Blank.h"

namespace tolvarin::core {
namespace {

using service::testing::ServiceProcess;
using testing::awaitEnd;
using testing::LogCapture;
using testing::Recorder;
using testing::RecordingHttpServer;
using testing::ServiceDatabase;

constexpr auto kEmail = "alice@example.org";
constexpr auto kPassword = "first password";
// Generating an account's RSA key pair is slow on a busy machine under the sanitizers.
constexpr auto kSignInLimit = std::chrono::seconds(120);

// One client installation: its store file, its service client and its manager.
struct Device {
    // Members are built in declaration order, so the store and client already exist when the
    // manager is given references to them.
    Device(const QString& folder, const QString& serverUrl)
        : store(StoreLocations{folder, "Tolvarin"}),
          client(serverUrl, QString()),
          manager(store, client) {}

    Recorder<TLAuthMgr::LoginResult> signIn(const QString& password,
                                            const QString& email = kEmail) {
        // Waits up to kSignInLimit for the login to end. This helper writes nothing after a
        // failure, so any later change to the file comes from the manager itself, as the
        // refused-password test checks.
        auto outcome = awaitEnd(manager.startLoginWithUsername(email, password), kSignInLimit);
        if (outcome.completed()) store.writeStore();  // as the login flow does after success
        return outcome;
    }

    TVLUserStore store;
    TVLServerClient client;
    TLAuthMgr manager;
};

class AuthMgr : public ::testing::Test {
protected:
    // Every test starts from one account on the service with the shared password, and a non-zero
    // result means the service refused to create it.
    void SetUp() override { ASSERT_EQ(service_.addUser(kEmail, "Alice", kPassword), 0); }

    QString serviceUrl() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(service_.port());
    }

    // A device with a store file of its own; devices given the same name share the file.
    std::unique_ptr<Device> device(const QString& name = "device") {
        // For example, the name "fresh" gives the folder <tmp>/fresh, which no earlier device
        // wrote, so its sign-in starts with nothing local.
        return std::make_unique<Device>(folder_.path() + u'/' + name, serviceUrl());
    }

    int requestsLogged(const std::string& methodAndPath) const {
        std::string log = service_.log();
        // Spaces frame the method and path, so "PUT /user" does not match "PUT /users". The search
        // resumes one character past each hit.
        int count = 0;
        for (size_t at = log.find(" " + methodAndPath + " "); at != std::string::npos;
             at = log.find(" " + methodAndPath + " ", at + 1))
            ++count;
        return count;
    }

    QJsonObject userOnService(Device& signedIn) {
        auto outcome = awaitEnd(signedIn.client.getAuthenticatedUserInfo(), kSignInLimit);
        // Gives an empty object when the request produced no value, so later field checks fail by
        // comparison instead of crashing.
        return outcome.values().empty() ? QJsonObject() : outcome.values().front().toObject();
    }

    QTemporaryDir folder_;
    ServiceProcess service_;
    // Declared after service_, so it is built from a service that already exists.
    ServiceDatabase database_{service_.database()};
};

TEST_F(AuthMgr, FirstSignInOnboardsAndLaterSignInsOpenTheSameKeys) {
    auto first = device();
    auto onboarding = first->signIn(kPassword);
    ASSERT_TRUE(onboarding.completed()) << onboarding.error()->description().toStdString();
    ASSERT_EQ(onboarding.values().size(), 1u);
    ASSERT_TRUE(onboarding.values().front().has_value());
    QString code = (*onboarding.values().front())["recoverycode"].toString();
    // A first sign-in onboards the account and returns the recovery code in its single result
    // value, and the manager keeps the same code.
    EXPECT_EQ(code.size(), 24);
    EXPECT_EQ(first->manager.recoveryCode(), code);
    EXPECT_TRUE(first->manager.userOnboard.get());
    EXPECT_TRUE(first->manager.loggedIn.get());
    EXPECT_TRUE(first->manager.onlineAuth.get());
    EXPECT_FALSE(first->manager.loggingIn.get());
    EXPECT_EQ(first->manager.loggedInUser.get(), kEmail);

    // Onboarding registers exactly one recovery key. Its id is sixteen upper-case hex digits, and
    // the id can also be derived from the code alone.
    std::vector<std::string> keyIds = database_.recoveryKeyIds();
    ASSERT_EQ(keyIds.size(), 1u);
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{16}$").match(QString::fromStdString(keyIds[0])).hasMatch());
    EXPECT_EQ(TVLUserStore::getKeyidFromCode(code), QString::fromStdString(keyIds[0]));
    QJsonObject user = userOnService(*first);
    EXPECT_EQ(user["access_key"].toString(), first->store.wrapped_ak());
    EXPECT_EQ(user["user_blob"].toObject()["blob"].toString(), first->store.keyblob());
    EXPECT_EQ(user["share_key_id"].toString(), first->store.shekid());
    EXPECT_TRUE(first->store.reset_pk().has_value());
    const QString kek = first->store.unwrapKek();
    ASSERT_EQ(kek.size(), 64);
    // This baseline lets the loop below show that later sign-ins add no uploads.
    const int uploads = requestsLogged("PUT /user");

    // "device" reuses the first store file and "fresh" starts empty. Both must open the same kek
    // and give an empty result value, meaning no second onboarding took place.
    for (const char* name : {"device", "fresh"}) {
        auto again = device(name);
        auto signIn = again->signIn(kPassword);
        ASSERT_TRUE(signIn.completed()) << name;
        ASSERT_EQ(signIn.values().size(), 1u);
        EXPECT_FALSE(signIn.values().front().has_value()) << name;
        EXPECT_FALSE(again->manager.userOnboard.get());
        EXPECT_EQ(again->store.unwrapKek(), kek) << name;
        EXPECT_TRUE(again->store.reset_pk().has_value()) << name;
    }
    EXPECT_EQ(requestsLogged("PUT /user"), uploads);  // matching share key ids upload nothing
    // A second sign-in registers no further recovery key.
    EXPECT_EQ(database_.recoveryKeyIds().size(), 1u);
}

TEST_F(AuthMgr, ARefusedPasswordClearsOfflineSignInAndOfflineThenFails) {
    ASSERT_TRUE(device()->signIn(kPassword).completed());
    // A wrong password from a device that reuses the signed-in file must be refused by the
    // service.
    auto wrong = device()->signIn("wrong password");
    EXPECT_TRUE(wrong.error() && isTLError(*wrong.error(), TLErrorCode::BadCredentials));
    auto stored = device();  // a password the store refuses too leaves it as it was
    ASSERT_TRUE(stored->store.readStore());
    EXPECT_TRUE(isNotBlank(stored->store.wrapped_ak()));

    // A password changed on the service makes the local one stale. The refusal that follows must
    // blank wrapped_ak in the file, so the old password no longer opens anything offline.
    database_.changePassword(kEmail, "changed elsewhere");
    auto refused = device()->signIn(kPassword);
    EXPECT_TRUE(refused.error() && isTLError(*refused.error(), TLErrorCode::BadCredentials));
    QFile file(device()->store.userStorePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll())["wrapped_ak"], "");

    // With the service stopped, the blanked store gives offline sign-in nothing to open. It fails
    // with OfflineFailed, and the manager ends neither logged in nor logging in.
    service_.stop();
    auto offline = device();
    LogCapture log;
    auto attempt = offline->signIn(kPassword);
    EXPECT_TRUE(attempt.error() && isTLError(*attempt.error(), TLErrorCode::OfflineFailed));
    EXPECT_TRUE(log.text().contains(
        "Failed to authenticate using local user store.  Can not do offline login"));
    EXPECT_FALSE(offline->manager.loggedIn.get());
    EXPECT_FALSE(offline->manager.loggingIn.get());
}

TEST_F(AuthMgr, AnUnreachableServiceMeansOfflineSignInFromTheLocalStore) {
    ASSERT_TRUE(device()->signIn(kPassword).completed());
    service_.stop();

    auto offline = device();
    auto signIn = offline->signIn(kPassword);
    ASSERT_TRUE(signIn.completed());
    // Offline success completes with no values at all, while an online sign-in yields exactly one
    // value, which may be empty.
    EXPECT_TRUE(signIn.values().empty());
    EXPECT_TRUE(offline->manager.loggedIn.get());
    EXPECT_FALSE(offline->manager.onlineAuth.get());
    // The password stays in memory on the store, where the later key unwrap can use it.
    EXPECT_EQ(offline->store.password(), kPassword);
    EXPECT_EQ(offline->store.unwrapKek().size(), 64);

    // A separate store file with only the email set holds no keys, so a wrong password must still
    // end in an error.
    auto wrongPassword = device("other");
    wrongPassword->store.setEmail(kEmail);
    EXPECT_TRUE(wrongPassword->signIn("wrong").error().has_value());
}

// A local store that accepts the test account's password, for a device whose service is fake.
void fillAcceptingStore(TVLUserStore& store) {
    // Takes the keys from the shared test account and sets the email so the store counts as
    // linked. Writing the store lets the manager read it back from the file.
    testing::TestAccount::shared().fill(store);
    store.setEmail(kEmail);
    ASSERT_TRUE(store.writeStore());
}

QList<QByteArray> requestedPaths(const RecordingHttpServer& server) {
    QList<QByteArray> paths;
    // Drops the query string, so "GET /sessions/new?x=1" is recorded as "GET /sessions/new".
    for (const auto& request : server.requests())
        paths.append(request.method + ' ' + request.target.split('?').front());
    return paths;
}

TEST_F(AuthMgr, OfflineSignInSendsNothingAfterTheFailedSessionRequest) {
    RecordingHttpServer failing;
    // The session request is the only path answered. The single-entry list checked below shows
    // that offline sign-in sent nothing after the 503.
    failing.answer("/sessions/new", {503, "application/json", R"({"error": "down"})"});
    Device offline(folder_.path() + "/offline", failing.baseUrl());
    fillAcceptingStore(offline.store);

    auto signIn = awaitEnd(
        offline.manager.startLoginWithUsername(kEmail, testing::TestAccount::shared().password),
        kSignInLimit);
    ASSERT_TRUE(signIn.completed());
    EXPECT_TRUE(signIn.values().empty());
    EXPECT_TRUE(offline.manager.loggedIn.get());
    EXPECT_FALSE(offline.manager.onlineAuth.get());
    EXPECT_EQ(requestedPaths(failing), QList<QByteArray>{"GET /sessions/new"});
}

TEST_F(AuthMgr, ASessionAnswerWithoutSaltFailsWithoutFallingBack) {
    RecordingHttpServer endpoint;
    // The answer has a challenge but no salt. It must fail with MissingChallenge rather than fall
    // back to the local store, even though that store would accept the password.
    endpoint.answer("/sessions/new", {200, "application/json", R"({"challenge": "c"})"});
    Device local(folder_.path() + "/local", endpoint.baseUrl());
    fillAcceptingStore(local.store);

    auto signIn = awaitEnd(
        local.manager.startLoginWithUsername(kEmail, testing::TestAccount::shared().password),
        kSignInLimit);
    EXPECT_TRUE(signIn.error() && isTLError(*signIn.error(), TLErrorCode::MissingChallenge));
    EXPECT_FALSE(local.manager.loggedIn.get());
    EXPECT_EQ(requestedPaths(endpoint), QList<QByteArray>{"GET /sessions/new"});
}

TEST_F(AuthMgr, TheSessionCheckSignsInAgainAfter401AndSignsOutAfter422) {
    auto signedIn = device();
    ASSERT_TRUE(signedIn->signIn(kPassword).completed());
    TLAuthMgr& manager = signedIn->manager;
    const QString firstToken = manager.sessionInfo()["auth_token"].toString();
    // A short check interval lets the session check run repeatedly while events are processed.
    manager.authenticationCheckInterval.set(0.05);

    // With every session ended, the next check must sign in again and obtain a different auth
    // token.
    database_.endAllSessions();
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return manager.sessionInfo()["auth_token"].toString() != firstToken; }));
    EXPECT_TRUE(manager.loggedIn.get());
    EXPECT_EQ(userOnService(*signedIn)["email"], kEmail);  // the new token works

    // With the password also changed, signing in again is refused, so the manager must end up
    // signed out.
    database_.changePassword(kEmail, "changed elsewhere");
    database_.endAllSessions();
    ASSERT_TRUE(testing::runEventsUntil([&] { return !manager.loggedIn.get(); }));
}

TEST_F(AuthMgr, AnUnreachableServiceKeepsTheSession) {
    auto signedIn = device();
    ASSERT_TRUE(signedIn->signIn(kPassword).completed());
    service_.stop();
    // Checks that cannot reach the service keep failing for 300 ms of events, and the manager must
    // stay logged in throughout.
    signedIn->manager.authenticationCheckInterval.set(0.02);
    testing::runEventsFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(signedIn->manager.loggedIn.get());
}

TEST_F(AuthMgr, KeysChangedOnTheServiceWithoutResetWrappingNeedRecovery) {
    auto owner = device();
    ASSERT_TRUE(owner->signIn(kPassword).completed());
    // Another client re-keys the account under a password this one does not know.
    TVLUserStore other(StoreLocations{folder_.path() + "/other", "Tolvarin"});
    // The same user id and salt, so only the password differs from the owner's keys.
    other.setUserid(owner->store.userid());
    other.setKey_salt(owner->store.key_salt());
    other.setPassword("another password");
    ASSERT_TRUE(other.generateNewStore());
    // Keys uploaded without a reset wrapping cannot be repaired with the old password, so a device
    // with no local file must report NeedsRecovery.
    QJsonObject upload{
        {"user", QJsonObject{{"access_key", *other.wrapped_ak()},
                             {"packing_key", *other.wrapped_pk()},
                             {"user_blob", QJsonObject{{"blob", *other.keyblob()}}}}}};
    ASSERT_TRUE(awaitEnd(owner->client.updateUserInfoWithDict(upload), kSignInLimit).completed());

    auto signIn = device("fresh")->signIn(kPassword);
    EXPECT_TRUE(signIn.error() && isTLError(*signIn.error(), TLErrorCode::NeedsRecovery));
}

TEST_F(AuthMgr, AResetKeyRepairsKeysAfterAPasswordChangedElsewhere) {
    auto signedIn = device();
    ASSERT_TRUE(signedIn->signIn(kPassword).completed());
    const QString kek = signedIn->store.unwrapKek();
    ASSERT_TRUE(signedIn->store.reset_pk().has_value());
    // The reset_pk kept from the first sign-in lets the next sign-in rewrap the same keys for the
    // new password.
    database_.changePassword(kEmail, "second password");

    auto repaired = device()->signIn("second password");
    ASSERT_TRUE(repaired.completed());
    // A device with no local file shows that the repaired keys reached the service and not just
    // one store.
    auto fresh = device("fresh");
    ASSERT_TRUE(fresh->signIn("second password").completed());
    EXPECT_EQ(fresh->store.unwrapKek(), kek);
}

TEST_F(AuthMgr, TheRecoveryCodeRestoresTheKeysForANewPassword) {
    auto signedIn = device();
    auto onboarding = signedIn->signIn(kPassword);
    ASSERT_TRUE(onboarding.completed());
    const QString code = (*onboarding.values().front())["recoverycode"].toString();
    const QString kek = signedIn->store.unwrapKek();
    database_.changePassword(kEmail, "new password");

    auto lost = device("lost");
    auto signIn = lost->signIn("new password");
    ASSERT_TRUE(signIn.error() && isTLError(*signIn.error(), TLErrorCode::NeedsRecovery));
    QString typed;
    // Regroups the code in blocks of four followed by spaces, as a user might type it. For
    // example, "ABCDEFGH" becomes "ABCD EFGH ".
    for (int i = 0; i < code.size(); i += 4)
        typed += code.mid(i, 4) + u' ';
    // A made-up code may fail either as a recovery failure or with a 404 from the service, and the
    // test accepts both.
    auto wrongCode =
        awaitEnd(lost->manager.startDisasterRecoveryWithCode("AAAA BBBB"), kSignInLimit);
    EXPECT_TRUE(wrongCode.error() && (isTLError(*wrongCode.error(), TLErrorCode::RecoveryFailed) ||
                                      wrongCode.error()->httpStatus == 404));
    auto recovery = awaitEnd(lost->manager.startDisasterRecoveryWithCode(typed), kSignInLimit);
    ASSERT_TRUE(recovery.completed()) << recovery.error()->description().toStdString();

    auto afterwards = device("afterwards");
    ASSERT_TRUE(afterwards->signIn("new password").completed());
    // The new password on a further device opens the original kek.
    EXPECT_EQ(afterwards->store.unwrapKek(), kek);
}

TEST_F(AuthMgr, AShareKeyIdThatDiffersFromTheBlobsMakesANewShareKey) {
    auto signedIn = device();
    ASSERT_TRUE(signedIn->signIn(kPassword).completed());
    const QString shekId = *signedIn->store.shekid();
    const QString blob = *signedIn->store.keyblob();
    // A share key id on the service that differs from the one in the blob makes the next sign-in
    // create a new share key. Exactly one more PUT /user is sent, and the blob's embedded id
    // matches the stored one.
    QJsonObject upload{{"user", QJsonObject{{"share_key_id", "an older key"}}}};
    ASSERT_TRUE(
        awaitEnd(signedIn->client.updateUserInfoWithDict(upload), kSignInLimit).completed());
    const int uploads = requestsLogged("PUT /user");

    auto again = device();
    ASSERT_TRUE(again->signIn(kPassword).completed());
    EXPECT_EQ(requestsLogged("PUT /user"), uploads + 1);
    QJsonObject user = userOnService(*again);
    EXPECT_NE(again->store.shekid(), shekId);
    EXPECT_EQ(user["share_key_id"].toString(), again->store.shekid());
    EXPECT_NE(user["user_blob"].toObject()["blob"].toString(), blob);
    QString blobShekId;
    again->store.unwrapShek(&blobShekId);
    EXPECT_EQ(blobShekId, again->store.shekid());
}

TEST_F(AuthMgr, AnotherAccountsUserObjectReplacesTheOldStore) {
    auto signedIn = device();
    ASSERT_TRUE(signedIn->signIn(kPassword).completed());
    // A changed user id makes the service's user object look like another account's. The store is
    // reset: local-only fields go and the file is removed, while the service's key blob is taken
    // in.
    signedIn->store.setCloudFolderPath("/home/alice/Dropbox");
    signedIn->store.setUserid("999");
    signedIn->manager.updateUserStoreWithDict(userOnService(*signedIn));
    EXPECT_FALSE(signedIn->store.cloudFolderPath().has_value());
    EXPECT_FALSE(QFile::exists(signedIn->store.userStorePath()));
    EXPECT_TRUE(signedIn->store.keyblob().has_value());
}

TEST(AuthResponse, IsTheDigestOfTheSaltedPasswordDigestAndTheChallenge) {
    // H(x): SHA-512 of the UTF-8 bytes as Base64; the response is H(H(password salt) challenge).
    EXPECT_EQ(TLAuthMgr::authResponseWithSalt("salt", "pw", "challenge"),
              sha512Base64(sha512Base64("pwsalt") + "challenge"));
    // Pins the digest helper to a fixed expected value, so both sides of the check above cannot
    // change together unnoticed.
    EXPECT_EQ(
        sha512Base64("abc"),
        "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
}

TEST(AccountUpload, EndsBeforeTheFirstMissingMember) {
    QTemporaryDir folder;
    TVLUserStore store(StoreLocations{folder.path(), "Tolvarin"});
    TVLServerClient client(QStringLiteral("http://127.0.0.1"), QStringLiteral("1"));
    TLAuthMgr manager(store, client);
    // With only the access and packing keys set, the upload holds just those two members.
    store.setWrapped_ak("YWs=");
    store.setWrapped_pk("cGs=");
    EXPECT_EQ(
        manager.accountUpload(),
        (QJsonObject{{"user", QJsonObject{{"access_key", "YWs="}, {"packing_key", "cGs="}}}}));
    // Once pubkey and shekid are set, the upload has five members. user_blob is an empty object
    // because keyblob is unset.
    store.setPubkey("PEM");
    store.setShekid("S");
    EXPECT_EQ(manager.accountUpload()["user"].toObject(), (QJsonObject{{"access_key", "YWs="},
                                                                       {"packing_key", "cGs="},
                                                                       {"public_key", "PEM"},
                                                                       {"user_blob", QJsonObject()},
                                                                       {"share_key_id", "S"}}));
}

}  // namespace
}  // namespace tolvarin::core
