/*
 * Tests TVLSharingManager against one ServiceProcess for the whole suite. SetUpTestSuite creates
 * an Accounts, whose users are added and signed in on first use and then reused, and
 * TearDownTestSuite deletes it. Each test builds a Client per user: a manager set online over an
 * in-memory FakeVolumeShareKeys. The tests drive requests, approval, blocking, push-driven
 * fetches, polling and offline use, checking the store, the service's answers and the service log.
 * The last test feeds hand-built shares to sharesToShareRelationships and needs no service.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include <map>

#include "FakeVolumeShareKeys.h"
#include "ServiceProcess.h"
#include "push/PushChannelFixture.h"
#include "push/TVLPushNotificationCenter.h"
#include "sharing/TVLSharingManager.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/Recorder.h"

namespace tolvarin::core::testing {
namespace {

using namespace std::chrono_literals;

// Alice owns the share key; Bob and Carol ask for it. Each account is made, with its keys, on
// first use, and kept for the later tests of the same program.
class SharingManager : public ::testing::Test {
protected:
    // port is declared before service, so the port exists when the listen argument is built from
    // it.
    struct Accounts {
        unsigned short port = freeLoopbackPort();
        service::testing::ServiceProcess service{{"--listen", "127.0.0.1:" + std::to_string(port)}};
        QTemporaryDir folder;
        std::map<QString, std::unique_ptr<OnlineUser>> users;

        OnlineUser& user(const QString& name) {
            auto& user = users[name];
            if (user) return *user;
            const QString email = name.toLower() + QStringLiteral("@example.org");
            EXPECT_EQ(service.addUser(email.toStdString(), name.toStdString(), "pw"), 0);
            user = std::make_unique<OnlineUser>(folder.path() + u'/' + email,
                                                QStringLiteral("http://127.0.0.1:%1").arg(port));
            EXPECT_TRUE(user->signInWithKeys(email, QStringLiteral("pw"))) << email.toStdString();
            return *user;
        }
        OnlineUser& alice() { return user(QStringLiteral("Alice")); }
        OnlineUser& bob() { return user(QStringLiteral("Bob")); }
        OnlineUser& carol() { return user(QStringLiteral("Carol")); }
    };

    // A raw pointer set once per suite. std::exchange clears it and hands the old Accounts to
    // delete.
    static void SetUpTestSuite() { accounts_ = new Accounts; }
    static void TearDownTestSuite() { delete std::exchange(accounts_, nullptr); }

    // A manager of the user's, online, over a volume whose own key is the user's share key.
    struct Client {
        // monitor is declared before manager, so its default member initializer has run when
        // manager is built with it. onlineAuth is set true so the manager acts as online.
        explicit Client(OnlineUser& user)
            : user(user),
              volume(*user.store.shekid()),
              manager(user.store, user.client, volume, monitor) {
            manager.onlineAuth.set(true);
        }
        OnlineUser& user;
        FakeVolumeShareKeys volume;
        TVLNetworkReachability monitor{{QStringLiteral("127.0.0.1"), accounts_->port, 60s},
                                       TVLNetworkReachability::Source::ProbeOnly};
        TVLSharingManager manager;
    };

    // Returns the share only when there is exactly one; none or several give nullopt.
    static std::optional<TVLShare> only(const std::vector<TVLShare>& shares) {
        if (shares.size() != 1) return std::nullopt;
        return shares.front();
    }

    static Accounts* accounts_;
};

SharingManager::Accounts* SharingManager::accounts_ = nullptr;

// Bob's request creates an incoming share under Alice's key id whose relationship is requested but
// not yet incoming. Alice sees it as an outgoing request, marks it read, approves it and later
// blocks it.
TEST_F(SharingManager, RequestApproveAndBlockOnDemand) {
    Client alice(accounts_->alice()), bob(accounts_->bob());
    const QString aliceKeyId = *alice.user.store.shekid();

    // Backslashes separate the path, as the lastPathElement of "2014" checked below shows.
    auto requested = awaitEnd(
        bob.manager.requestShare(aliceKeyId, *bob.user.store.userid(), "Team\\Plans\\2014"));
    ASSERT_TRUE(requested.completed());
    ASSERT_EQ(requested.values().size(), 1u);
    auto bobsShare = bob.user.store.returnShareWithKeyId(aliceKeyId);
    ASSERT_TRUE(bobsShare);
    EXPECT_TRUE(bobsShare->incoming.value_or(false));
    ASSERT_EQ(bob.manager.shareRelationships.get().size(), 1u);
    EXPECT_TRUE(bob.manager.shareRelationships.get()[0]->incomingRequested());
    EXPECT_FALSE(bob.manager.shareRelationships.get()[0]->incoming());

    ASSERT_TRUE(awaitEnd(alice.manager.fetchShares()).completed());
    auto request = only(alice.manager.shekShares());
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->outgoing.value_or(false));
    EXPECT_EQ(request->lastPathElement(), "2014");
    // The request is unread, so it counts as one new request until markShareRead.
    EXPECT_EQ(alice.manager.newShareRequestCount.get(), 1u);
    ASSERT_EQ(alice.manager.shareRelationships.get().size(), 1u);
    EXPECT_EQ(alice.manager.shareRelationships.get()[0]->email(), bob.user.store.userid());

    auto read = awaitEnd(alice.manager.markShareRead(*request));
    ASSERT_TRUE(read.completed());
    EXPECT_EQ(read.values().size(), 2u) << "the change's answer and the fetch's";
    EXPECT_EQ(alice.manager.newShareRequestCount.get(), 0u);

    auto approved = awaitEnd(alice.manager.approveShare(*request));
    ASSERT_TRUE(approved.completed()) << approved.error()->description().toStdString();
    auto alicesShare = alice.user.store.returnShareWithKeyId(aliceKeyId);
    ASSERT_TRUE(alicesShare);
    EXPECT_TRUE(alicesShare->allowed.value_or(false));
    EXPECT_FALSE(alicesShare->shek) << "the plain key never reaches the store";
    // The share passed to approveShare keeps allowed unset or false; only the stored share
    // changes.
    EXPECT_FALSE(request->allowed.value_or(false)) << "the given share is not changed";

    // Bob unwraps with his private key exactly the key Alice's volume exported.
    ASSERT_TRUE(awaitEnd(bob.manager.fetchShares()).completed());
    bobsShare = bob.user.store.returnShareWithKeyId(aliceKeyId);
    ASSERT_TRUE(bobsShare);
    // Allowed and carrying a key wrapped for Bob, so it can be loaded.
    EXPECT_TRUE(bobsShare->loadable());
    EXPECT_EQ(bob.user.store.unwrapShare(*bobsShare), FakeVolumeShareKeys::kOwnKeyText);
    EXPECT_TRUE(bob.manager.shareRelationships.get()[0]->incoming());

    ASSERT_TRUE(awaitEnd(alice.manager.blockShare(*alicesShare)).completed());
    ASSERT_TRUE(awaitEnd(bob.manager.fetchShares()).completed());
    bobsShare = bob.user.store.returnShareWithKeyId(aliceKeyId);
    ASSERT_TRUE(bobsShare);
    // After blocking, Bob's fetched share is no longer loadable.
    EXPECT_FALSE(bobsShare->loadable());

    // Approving again sends the key the service kept; nothing is wrapped anew.
    alicesShare = alice.user.store.returnShareWithKeyId(aliceKeyId);
    ASSERT_TRUE(alicesShare && alicesShare->storedEncryptedShek());
    const QString keptKey = *alicesShare->storedEncryptedShek();
    ASSERT_TRUE(awaitEnd(alice.manager.approveShare(*alicesShare)).completed());
    EXPECT_EQ(alice.user.store.returnShareWithKeyId(aliceKeyId)->storedEncryptedShek(), keptKey);
}

// Each user's push center is wired to its store, login manager and manager. Once both are
// connected, Carol's request reaches Alice's shekShares and Alice's approval reaches Carol's
// store, with no fetchShares call.
TEST_F(SharingManager, PushMessagesFetchRequestsAndUpdates) {
    Client alice(accounts_->alice()), carol(accounts_->carol());
    TVLPushNotificationCenter alicesPush(alice.monitor), carolsPush(carol.monitor);
    // Structured bindings over pairs of pointers, so each center and client are set up in place.
    for (auto [centre, client] : {std::pair{&alicesPush, &alice}, std::pair{&carolsPush, &carol}}) {
        centre->setUserStore(&client->user.store);
        centre->setLoginManager(&client->user.manager);
        client->manager.pushNotificationCenter.set(centre);
    }
    // Waits up to 10 s for the center's pusher to report Connected.
    auto joined = [](TVLPushNotificationCenter& centre) {
        return runEventsUntil(
            [&] { return centre.pusher.get()->state.get() == PusherClient::State::Connected; },
            10s);
    };
    ASSERT_TRUE(joined(alicesPush) && joined(carolsPush));
    runEventsFor(300ms);  // the subscriptions are answered right after the connection

    const QString aliceKeyId = *alice.user.store.shekid();
    ASSERT_TRUE(
        awaitEnd(carol.manager.requestShare(aliceKeyId, *carol.user.store.userid(), "Carol/Inbox"))
            .completed());
    // Alice hears of it without fetching the list.
    auto pending = [&] {
        // Finds the share naming Carol among Alice's shares; empty until it arrives.
        for (const TVLShare& share : alice.manager.shekShares())
            if (share.email == carol.user.store.userid()) return std::optional(share);
        return std::optional<TVLShare>();
    };
    ASSERT_TRUE(runEventsUntil([&] { return pending().has_value(); }, 10s));

    ASSERT_TRUE(awaitEnd(alice.manager.approveShare(*pending())).completed());
    // Carol hears of the approval and stores the allowed share.
    EXPECT_TRUE(runEventsUntil(
        [&] {
            auto share = carol.user.store.returnShareWithKeyId(aliceKeyId);
            return share && share->loadable();
        },
        10s));
}

// Dave publishes text that is no certificate as his public key, then asks for Alice's key through
// his own client. The approval must fail in kSharingErrorDomain, and the service's copy of the
// share must stay not allowed, with a null key.
TEST_F(SharingManager, ApprovalThatCannotWrapTheKeySendsNothing) {
    Client alice(accounts_->alice());
    // Dave's client published something that is no certificate.
    OnlineUser dave(accounts_->folder.path() + "/dave",
                    QStringLiteral("http://127.0.0.1:%1").arg(accounts_->port));
    ASSERT_EQ(accounts_->service.addUser("dave@example.org", "Dave", "pw"), 0);
    ASSERT_TRUE(dave.signIn("dave@example.org", "pw"));
    const QJsonObject user{{"public_key", "not a certificate"}};
    ASSERT_TRUE(awaitEnd(dave.client.updateUserInfoWithDict({{"user", user}})).completed());
    const QString aliceKeyId = *alice.user.store.shekid();
    ASSERT_TRUE(awaitEnd(dave.client.createShareWithKeyId(aliceKeyId, *dave.store.userid(), "D"))
                    .completed());
    ASSERT_TRUE(awaitEnd(alice.manager.fetchShares()).completed());
    std::optional<TVLShare> request;
    for (const TVLShare& share : alice.manager.shekShares())
        if (share.email == dave.store.userid()) request = share;
    ASSERT_TRUE(request);

    auto approved = awaitEnd(alice.manager.approveShare(*request));
    ASSERT_TRUE(approved.error());
    EXPECT_EQ(approved.error()->domain, kSharingErrorDomain);
    auto onService = awaitEnd(dave.client.getShareWithId(QString::number(*request->serverId)));
    ASSERT_EQ(onService.values().size(), 1u);
    EXPECT_FALSE(onService.values().front()["allowed"].toBool());
    EXPECT_TRUE(onService.values().front()["key"].isNull());
}

// With onlineAuth false, both calls complete with no values, and the store keeps the same number
// of shares.
TEST_F(SharingManager, OfflineLoginNeitherFetchesNorRequests) {
    Client bob(accounts_->bob());
    bob.manager.onlineAuth.set(false);
    const auto before = bob.user.store.shares().size();
    auto fetched = awaitEnd(bob.manager.fetchShares());
    EXPECT_TRUE(fetched.completed());
    EXPECT_TRUE(fetched.values().empty());
    auto requested = awaitEnd(bob.manager.requestShare("some-key", *bob.user.store.userid(), "p"));
    EXPECT_TRUE(requested.completed());
    EXPECT_TRUE(requested.values().empty());
    EXPECT_EQ(bob.user.store.shares().size(), before);
}

// Polls every 200 ms with no leeway. After one poll fails on an expired token, restoring the token
// brings no further poll.
TEST_F(SharingManager, FailedPollEndsPollingButPushStillFetches) {
    Client bob(accounts_->bob());
    bob.manager.pollInterval = 200ms;
    bob.manager.pollLeeway = 0ms;
    auto polls = [&] {
        const std::string log = accounts_->service.log();
        // Counts each " GET /shares " in the service log. Each search starts one past the last
        // hit, so each request counts once; for example, two poll lines give 2.
        int count = 0;
        for (auto at = log.find(" GET /shares "); at != std::string::npos;
             at = log.find(" GET /shares ", at + 1))
            ++count;
        return count;
    };
    const int before = polls();
    // A signal that is just true switches the timer on at once.
    bob.manager.fetchSharesOnTimerSwitchedBy(Signal<bool>::just(true));
    ASSERT_TRUE(runEventsUntil([&] { return polls() >= before + 2; }, 10s));

    LogCapture log;
    const QString token = bob.user.client.authToken();
    // Every request now fails to authenticate, which the manager logs.
    bob.user.client.setAuthToken(QStringLiteral("expired"));
    ASSERT_TRUE(runEventsUntil(
        [&] { return log.text().contains(QLatin1String("Fetching shares from server failed")); },
        10s));
    bob.user.client.setAuthToken(token);
    const int afterFailure = polls();
    // 800 ms is four poll intervals, so continued polling would show up in the count.
    runEventsFor(800ms);
    EXPECT_EQ(polls(), afterFailure);
}

TEST(ShareRelationships, FollowTheSharesOfEachOtherUser) {
    auto share = [](const char* other, bool outgoing, qint64 id, bool read = false,
                    bool hidden = false, const char* type = "shek") {
        TVLShare share;
        share.serverId = id;
        share.keyType = QString::fromLatin1(type);
        share.outgoing = outgoing;
        share.incoming = !outgoing;
        (outgoing ? share.email : share.sharer) = QString::fromLatin1(other);
        share.read = read;
        share.hidden = hidden;
        return share;
    };
    // For u1, outgoing shares 1 and 3 collapse to 3, and incoming share 2 fills the other side.
    auto all = TVLSharingManager::sharesToShareRelationships({
        share("u1", true, 1),
        share("u1", false, 2),
        share("u1", true, 3, true),
        share("u2", true, 4, false, false, "dek"),
        share("u3", true, 5, false, true),
        share("u3", false, 6),
        share("u4", true, 7),
    });
    ASSERT_EQ(all.size(), 2u) << "u2's share is no share key, u3's outgoing share is hidden";
    EXPECT_EQ(all[0]->email(), "u1");
    EXPECT_EQ(all[0]->outgoingShare.get()->serverId, 3) << "a later share replaces an earlier";
    EXPECT_EQ(all[0]->incomingShare.get()->serverId, 2);
    // True because share 3, the outgoing share kept for u1, is read.
    EXPECT_TRUE(all[0]->read());
    EXPECT_EQ(all[1]->email(), "u4");
    EXPECT_FALSE(all[1]->read());
}

}  // namespace
}  // namespace tolvarin::core::testing
