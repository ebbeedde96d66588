/*
 * Runs TVLSharingManagerOSX end to end against a ServiceProcess on a free loopback port and a
 * NotificationServer. SetUp signs Alice and Bob in with keys, and each test builds one
 * RunningClient per user. A RunningClient wires a push center, a notification center on the
 * server's bus, and the manager over an in-memory FakeVolumeShareKeys. The tests then spin the
 * event loop with runEventsUntil and check the keys each volume ends up holding, the notifications
 * shown, the log, and a user default that a second client reads back.
 */
#include <gtest/gtest.h>

#include "FakeVolumeShareKeys.h"
#include "ServiceProcess.h"
#include "app/UserDefaults.h"
#include "notify/NotificationServer.h"
#include "notify/TVLNotificationCenter.h"
#include "push/PushChannelFixture.h"
#include "push/TVLPushNotificationCenter.h"
#include "sharing/TVLSharingManagerOSX.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/Recorder.h"

namespace tolvarin::core::testing {
namespace {

using namespace std::chrono_literals;
using Shares = TVLSharingManager::Shares;

// One user's running client: push channel, notifications and the sharing manager over a volume.
struct RunningClient {
    // The volume's own key id is the user's share key id, so what this client exports is filed
    // under the id its store knows. Members are built in declaration order, so the volume,
    // monitor, push center and notification center already exist when manager receives them.
    RunningClient(OnlineUser& user, unsigned short port, const NotificationServer& server)
        : user(user),
          volume(*user.store.shekid()),
          monitor({QStringLiteral("127.0.0.1"), port, 200ms},
                  TVLNetworkReachability::Source::ProbeOnly),
          push(monitor),
          notifications(server.bus()),
          manager(user.store, user.client, volume, monitor, user.manager.loggedIn,
                  user.manager.onlineAuth, notifications) {
        // The push center is given the store and the login manager before the manager is handed it
        // through its pushNotificationCenter property.
        push.setUserStore(&user.store);
        push.setLoginManager(&user.manager);
        manager.pushNotificationCenter.set(&push);
    }
    // Spins the event loop for up to 10 s until the push center has a pusher in the Connected
    // state. pusher.get() is tested first because it can be empty before the center has made one.
    bool joined() {
        return runEventsUntil(
            [&] {
                return push.pusher.get() &&
                       push.pusher.get()->state.get() == PusherClient::State::Connected;
            },
            10s);
    }

    OnlineUser& user;
    FakeVolumeShareKeys volume;
    TVLNetworkReachability monitor;
    TVLPushNotificationCenter push;
    TVLNotificationCenter notifications;
    // Declared last, so it is destroyed first, before the volume, monitor and centers it was
    // given.
    TVLSharingManagerOSX manager;
};

class SharingManagerOSX : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ready());
        for (const char* name : {"alice", "bob"}) {
            const QString email = QString::fromLatin1(name) + "@example.org";
            // addUser is expected to answer 0 when the account is made.
            ASSERT_EQ(service_.addUser(email.toStdString(), name, "pw"), 0);
            users_.push_back(std::make_unique<OnlineUser>(
                folder_.path() + u'/' + name, QStringLiteral("http://127.0.0.1:%1").arg(port_)));
            ASSERT_TRUE(users_.back()->signInWithKeys(email, "pw"));
        }
    }

    // Declared before service_, so the port is chosen before the service's listen argument is
    // built from it.
    const unsigned short port_ = freeLoopbackPort();
    service::testing::ServiceProcess service_{{"--listen", "127.0.0.1:" + std::to_string(port_)}};
    QTemporaryDir folder_;
    NotificationServer server_;
    std::vector<std::unique_ptr<OnlineUser>> users_;
};

// Bob asks for Alice's key, and Alice is shown a notification and allows it. Bob's volume then
// loads her exported key text, and once Alice blocks the share his volume is emptied again.
TEST_F(SharingManagerOSX, AllowFromTheNotificationLoadsTheKeyAndBlockDropsIt) {
    RunningClient alice(*users_[0], port_, server_), bob(*users_[1], port_, server_);
    ASSERT_TRUE(alice.joined() && bob.joined());
    runEventsFor(300ms);  // the channels are joined right after the connection
    const QString aliceKeyId = *alice.user.store.shekid();

    // Backslashes separate the path elements here.
    ASSERT_TRUE(
        awaitEnd(bob.manager.requestShare(aliceKeyId, *bob.user.store.userid(), "Shared\\Plans"))
            .completed());
    // Alice hears of the request on her channel and is asked.
    ASSERT_TRUE(runEventsUntil([&] { return alice.notifications.shownCount() == 1; }, 10s));
    // Picks the allow choice on the notification shown to Alice.
    ASSERT_TRUE(server_.chooseAllow());

    // Bob hears of the approval, and his volume gets exactly the key Alice's volume exported.
    ASSERT_TRUE(runEventsUntil([&] { return bob.volume.loaded().count(aliceKeyId) == 1; }, 15s));
    // Alice's FakeVolumeShareKeys exports kOwnKeyText for her key id, so the text Bob's volume
    // loaded must equal it.
    EXPECT_EQ(bob.volume.loaded().at(aliceKeyId), FakeVolumeShareKeys::kOwnKeyText);
    EXPECT_TRUE(alice.volume.loaded().empty()) << "an outgoing share loads nothing";

    // Alice's own copy of the share, stored under her key id, is what blockShare takes.
    auto alicesShare = alice.user.store.returnShareWithKeyId(aliceKeyId);
    ASSERT_TRUE(alicesShare);
    ASSERT_TRUE(awaitEnd(alice.manager.blockShare(*alicesShare)).completed());
    // Blocking is seen only through Bob's volume emptying.
    EXPECT_TRUE(runEventsUntil([&] { return bob.volume.loaded().empty(); }, 15s));
}

// Bob stays offline, so the stored shares are the only input. The test expects each setSharesTo to
// reload the volume through replaceAll only when the set of incoming, allowed keys changes.
TEST_F(SharingManagerOSX, KeysFollowTheLoginAndOnlyIncomingKeyChangesReload) {
    // Offline, so only the stored shares count: no poll or push answer replaces them.
    users_[1]->manager.onlineAuth.set(false);
    RunningClient bob(*users_[1], port_, server_);
    // Builds an allowed incoming share of key type shek that carries a wrapped key.
    auto incoming = [](qint64 id, const QString& keyId, const QString& wrapped) {
        TVLShare share;
        share.serverId = id;
        share.keyId = keyId;
        share.keyType = QStringLiteral("shek");
        share.incoming = true;
        share.allowed = true;
        share.setEncryptedShek(wrapped);
        return share;
    };
    // Keys wrapped for Bob, as a sharer's client wraps them.
    auto wrappedFor = [&](const QString& text) {
        // Wrapping uses the share's public key, Bob's here, so encryptedShek() yields text that
        // Bob's store unwraps back to the given plain text, as the key-1 check below expects.
        TVLShare share;
        share.pubk = bob.user.store.pubkey();
        share.shek = text;
        return *share.encryptedShek();
    };
    // The plain key texts Bob's volume must end up holding.
    const QString first = QStringLiteral("Zmlyc3Qta2V5LXRleHQ="),
                  second = QStringLiteral("c2Vjb25k");
    Shares shares{incoming(1, "key-1", wrappedFor(first)),
                  incoming(2, "key-2", wrappedFor(second))};
    bob.user.store.setSharesTo(shares);
    // Two incoming allowed shares give two loaded keys, each mapped from its key id to the
    // unwrapped text.
    ASSERT_TRUE(runEventsUntil([&] { return bob.volume.loaded().size() == 2; }));
    EXPECT_EQ(bob.volume.loaded().at("key-1"), first);
    // replacements() counts every replaceAll call, so an unchanged count below means the manager
    // did not reload.
    const int reloads = bob.volume.replacements();

    // An outgoing share and a swap of order change no incoming key.
    TVLShare outgoing;
    outgoing.serverId = 3;
    outgoing.keyId = QStringLiteral("own");
    outgoing.outgoing = true;
    // The same two incoming shares in reverse order, plus one outgoing share.
    bob.user.store.setSharesTo({shares[1], shares[0], outgoing});
    runEventsFor(300ms);
    EXPECT_EQ(bob.volume.replacements(), reloads);

    // A share no longer allowed reloads without its key.
    shares[0].allowed = false;
    bob.user.store.setSharesTo(shares);
    ASSERT_TRUE(runEventsUntil([&] { return bob.volume.loaded().size() == 1; }));
    EXPECT_EQ(bob.volume.loaded().count("key-2"), 1u);

    // Logging out empties the volume. Logging in again loads the one key still allowed, from the
    // stored shares.
    bob.user.manager.loggedIn.set(false);
    ASSERT_TRUE(runEventsUntil([&] { return bob.volume.loaded().empty(); }));
    bob.user.manager.loggedIn.set(true);
    EXPECT_TRUE(runEventsUntil([&] { return bob.volume.loaded().size() == 1; }))
        << "the stored shares load again at login, before any answer of the service";
}

// A request for a key id no one owns is stored with no localized path. The share_request message
// about it is fetched and logged, but Bob is shown no notification.
TEST_F(SharingManagerOSX, RequestForAKeyOfNoOneIsLoggedAndNotAnnounced) {
    RunningClient bob(*users_[1], port_, server_);
    auto requested =
        awaitEnd(bob.manager.requestShare("nobodys-key", *bob.user.store.userid(), "Team/Plans"));
    ASSERT_EQ(requested.values().size(), 1u);
    EXPECT_FALSE(requested.values().front().localizedPath);

    // Created before the message is sent, so the log line it produces is caught.
    LogCapture log;
    Subject<QJsonObject> messages;
    Recorder<TVLShare> fetched;
    // processShareRequestNotifications turns each JSON message into the share it fetches. A
    // Subject feeds the messages here.
    fetched.subscribeTo(bob.manager.processShareRequestNotifications(messages.signal()));
    // QJsonObject keeps numbers as double, so the share id is sent as one.
    messages.sendNext({{"message_type", "share_request"},
                       {"share_id", double(*requested.values().front().serverId)}});
    ASSERT_TRUE(runEventsUntil([&] { return fetched.values().size() == 1; }));
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("Share request from %1 for a key that does not exist: Team/Plans "
                       "[nobodys-key]")
            .arg(*bob.user.store.userid())));
    // Waits a little longer, since a notification could still follow the fetch.
    runEventsFor(300ms);
    EXPECT_EQ(bob.notifications.shownCount(), 0u);
}

// The choice is written to UserDefaults under enableHowToShareHelpDialog. A RunningClient made
// after the first one is destroyed therefore still reads it as off.
TEST_F(SharingManagerOSX, TurnedOffHowToShareHelpStaysOffAfterARestart) {
    {
        RunningClient bob(*users_[1], port_, server_);
        EXPECT_TRUE(bob.manager.showHowToShareHelpDialog());
        bob.manager.disableHowToShareHelpDialog(true);
        EXPECT_FALSE(bob.manager.showHowToShareHelpDialog());
    }
    EXPECT_FALSE(UserDefaults::standard().value("enableHowToShareHelpDialog").toBool());
    RunningClient restarted(*users_[1], port_, server_);
    EXPECT_FALSE(restarted.manager.showHowToShareHelpDialog());
}

}  // namespace
}  // namespace tolvarin::core::testing
