/*
 * Tests TVLPushNotificationCenter end to end against the push service from PushChannelTest. SetUp
 * signs in Alice and Bob and publishes Alice's share key id. startAlicesCentre gives the centre
 * Alice's store and login manager, and waits until the resulting pusher client has joined her
 * channel. Bob creating a share with Alice's key then produces a push message on that channel.
 * Other tests cover how the client's lifetime follows online login, keeping an idle connection
 * alive with pings, reconnecting after a service restart, pausing while the reachability probe
 * reports the service gone, and not retrying after a key error.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include <algorithm>

#include "PushChannelFixture.h"
#include "push/TVLPushNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/Recorder.h"

namespace tolvarin::core::testing {
namespace {

using namespace std::chrono_literals;

constexpr PusherTiming kQuickTiming{120s, 2s, 100ms, 500ms};

class PushNotificationCenter : public PushChannelTest {
protected:
    void SetUp() override {
        alice_ = signedIn("alice@example.org", "pw-a");
        bob_ = signedIn("bob@example.org", "pw-b");
        ASSERT_TRUE(alice_ && bob_);
        ASSERT_TRUE(alice_->publishShareKeyId(QStringLiteral("alice-share-key")));
    }

    // Starts Alice's centre and waits until her channel is joined.
    void startAlicesCentre() {
        centre_.setUserStore(&alice_->store);
        centre_.setLoginManager(&alice_->manager);
        // Alice is already signed in online, so a client is expected at once.
        ASSERT_TRUE(centre_.pusher.get());
        watchProtocol();
        // Waits up to ten seconds for the confirmation that her channel was joined.
        ASSERT_TRUE(
            runEventsUntil([&] { return count("pusher_internal:subscription_succeeded"); }, 10s));
    }

    void watchProtocol() { protocol_.subscribeTo(centre_.pusher.get()->protocolEvents()); }

    // Counts protocol events by name, since the same event recurs on pings and reconnects.
    int count(const QString& event) const {
        auto events = protocol_.values();
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    // Bob asks Alice for her share key; answers the new share's id.
    qint64 bobRequestsAlicesKey(const QString& path) {
        // Creating a share with Alice's published key id is what makes the service push a share
        // request to Alice.
        auto created = awaitEnd(bob_->client.createShareWithKeyId(QStringLiteral("alice-share-key"),
                                                                  *bob_->store.userid(), path));
        EXPECT_TRUE(created.completed());
        // Answers -1 when no share came back, so a later comparison with the pushed share id
        // fails.
        return created.values().empty() ? -1
                                        : created.values().front()[QLatin1String("id")].toInteger();
    }

    std::unique_ptr<OnlineUser> alice_;
    std::unique_ptr<OnlineUser> bob_;
    // Reachability comes only from probing the service's loopback port, so stopping the service
    // reads as no network.
    TVLNetworkReachability monitor_{{QStringLiteral("127.0.0.1"), port_, 200ms},
                                    TVLNetworkReachability::Source::ProbeOnly};
    // Declared after monitor_, which it is built from.
    TVLPushNotificationCenter centre_{monitor_, kQuickTiming};
    Recorder<QString> protocol_;
};

TEST_F(PushNotificationCenter, ShareRequestArrivesOnTheSharersChannel) {
    Recorder<QJsonObject> messages;
    messages.subscribeTo(centre_.messageSignal());
    startAlicesCentre();

    const qint64 shareId = bobRequestsAlicesKey(QStringLiteral("Team/Plans"));
    ASSERT_TRUE(runEventsUntil([&] { return !messages.values().empty(); }, 10s));
    const QJsonObject message = messages.values().front();
    EXPECT_EQ(message["message_type"].toString(), "share_request");
    EXPECT_EQ(message["share_id"].toVariant().toLongLong(), shareId);
    // The message carries the channel it arrived on, "user-" followed by Alice's id, and a receive
    // time in ISO format with milliseconds.
    EXPECT_EQ(message["TVLChannel"].toString(), "user-" + *alice_->store.userid());
    EXPECT_TRUE(QDateTime::fromString(message["TVLRecv"].toString(), Qt::ISODateWithMs).isValid());
}

TEST_F(PushNotificationCenter, ClientExistsOnlyWhileLoggedInOnline) {
    startAlicesCentre();
    const auto first = centre_.pusher.get();

    // Logging out drops the client at once.
    alice_->manager.loggedIn.set(false);
    EXPECT_FALSE(centre_.pusher.get());

    // An offline login makes no client.
    alice_->manager.onlineAuth.set(false);
    alice_->manager.loggedIn.set(true);
    EXPECT_FALSE(centre_.pusher.get());

    // Every online login gets a client of its own.
    alice_->manager.onlineAuth.set(true);
    ASSERT_TRUE(centre_.pusher.get());
    EXPECT_NE(centre_.pusher.get(), first);
}

TEST_F(PushNotificationCenter, IdleConnectionIsKeptWithPingsLongerThanTheActivityTimeout) {
    Recorder<QJsonObject> messages;
    messages.subscribeTo(centre_.messageSignal());
    startAlicesCentre();
    const QString socketId = centre_.pusher.get()->socketId();

    // The service asks for a ping after a second of silence.
    runEventsFor(3500ms);
    EXPECT_GE(count("pusher:pong"), 2);
    EXPECT_EQ(centre_.pusher.get()->socketId(), socketId) << "the connection was never lost";
    EXPECT_EQ(count("pusher:connection_established"), 1);

    bobRequestsAlicesKey(QStringLiteral("After the quiet"));
    EXPECT_TRUE(runEventsUntil([&] { return !messages.values().empty(); }, 10s));
}

TEST_F(PushNotificationCenter, ReconnectsAfterTheServiceRestarts) {
    Recorder<QJsonObject> messages;
    messages.subscribeTo(centre_.messageSignal());
    startAlicesCentre();
    const QString socketId = centre_.pusher.get()->socketId();

    // After the restart the client must connect again and rejoin, so the count of subscription
    // successes reaches two and the socket id changes.
    service_.restart();
    ASSERT_TRUE(
        runEventsUntil([&] { return count("pusher_internal:subscription_succeeded") == 2; }, 20s));
    EXPECT_NE(centre_.pusher.get()->socketId(), socketId);

    bobRequestsAlicesKey(QStringLiteral("After the restart"));
    EXPECT_TRUE(runEventsUntil([&] { return !messages.values().empty(); }, 10s));
}

TEST_F(PushNotificationCenter, FollowsReachability) {
    startAlicesCentre();
    auto client = centre_.pusher.get();

    // With the service gone the probe reports no network, and the client stops trying.
    service_.stop();
    // Once the probe reports no network the client must already be disconnected and stay so over
    // another 600 ms.
    ASSERT_TRUE(runEventsUntil([&] { return !monitor_.networkIsReachable.get(); }, 10s));
    EXPECT_EQ(client->state.get(), PusherClient::State::Disconnected);
    runEventsFor(600ms);
    EXPECT_EQ(client->state.get(), PusherClient::State::Disconnected);

    service_.restart();
    EXPECT_TRUE(
        runEventsUntil([&] { return client->state.get() == PusherClient::State::Connected; }, 10s));
    // Reachability coming back reconnects the existing client instead of replacing it.
    EXPECT_EQ(centre_.pusher.get(), client) << "the same client connects again";
}

TEST_F(PushNotificationCenter, UnknownKeyIsNotRetried) {
    // A client built directly, outside the centre, with a key the service does not know.
    PusherClient client(QStringLiteral("not-a-key"), QUrl(serviceUrl()), kQuickTiming);
    Recorder<QString> events;
    events.subscribeTo(client.protocolEvents());
    client.connect();
    ASSERT_TRUE(runEventsUntil([&] { return !events.values().empty(); }, 10s));
    EXPECT_EQ(events.values().front(), "pusher:error");
    ASSERT_TRUE(runEventsUntil(
        [&] { return client.state.get() == PusherClient::State::Disconnected; }, 10s));
    runEventsFor(600ms);
    EXPECT_EQ(client.state.get(), PusherClient::State::Disconnected);
    // A single protocol event in total shows that the client made no second attempt after the
    // error.
    EXPECT_EQ(events.values().size(), 1u);
}

}  // namespace
}  // namespace tolvarin::core::testing
