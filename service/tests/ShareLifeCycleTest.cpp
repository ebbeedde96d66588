/*
 * Integration tests for share requests between users, driven over HTTP and watched over push
 * connections. The fixture extends TwoUsersTest, using its service, client and alice and bob
 * sessions. It adds a third account, carol, and publishes alice's share key id. listen opens a
 * push socket, subscribes to the user's channel and checks both handshake events, and
 * expectMessage asserts the next event is a share notification. The tests walk a request through
 * approval, blocking and re-request, and check who may read or change it. They also cover requests
 * for own, unknown, old and later-claimed key ids.
 */
#include "TwoUsersTest.h"

#include <gtest/gtest.h>

#include <regex>

namespace tolvarin::service::testing {
namespace {

class ShareLifeCycleTest : public TwoUsersTest {
protected:
    void SetUp() override {
        TwoUsersTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so this check stops
        // here before sessions that may not exist are used.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(service.addUser("carol@example.org", "Carol", "pw-c"), 0);
        carol = *signIn(client, "carol@example.org", "pw-c");
        // Publishing share_key_id "shek-a" makes alice the sharer that requests for that key id
        // are routed to.
        ASSERT_EQ(client.put("/user", alice.body({{"user", {{"share_key_id", "shek-a"}}}})).status,
                  200u);
    }

    std::unique_ptr<PushClient> listen(const Session& session) {
        auto push = std::make_unique<PushClient>(
            service.port(), "/app/" + session.pusherKey + "?protocol=7&client=test&version=1");
        auto established = push->next();
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; a failed handshake is reported and the test continues.
        EXPECT_TRUE(established && (*established)["event"] == "pusher:connection_established");
        push->send(
            {{"event", "pusher:subscribe"}, {"data", {{"channel", "user-" + session.userId}}}});
        auto subscribed = push->next();
        EXPECT_TRUE(subscribed &&
                    (*subscribed)["event"] == "pusher_internal:subscription_succeeded");
        return push;
    }

    // Consumes exactly one push event. The share id travels in data as a decimal string though the
    // REST answer gives a number, so id 7 is expected as "7".
    static void expectMessage(PushClient& push, const Session& to, const char* type,
                              const nlohmann::json& shareId) {
        auto event = push.next();
        ASSERT_TRUE(event) << "no " << type << " message arrived";
        EXPECT_EQ((*event)["event"], "tolvarin");
        EXPECT_EQ((*event)["channel"], "user-" + to.userId);
        EXPECT_EQ((*event)["data"],
                  nlohmann::json({{"message_type", type},
                                  {"share_id", std::to_string(shareId.get<long long>())}}));
    }

    Session carol;
};

TEST_F(ShareLifeCycleTest, RequestApproveAndBlockBetweenTwoUsers) {
    auto alicePush = listen(alice);
    auto bobPush = listen(bob);

    // Bob's client meets a file under Alice's share key and asks for it.
    auto requested = client.post("/shares", bob.body({{"key_id", "shek-a"},
                                                      {"sharer_id", bob.userId},
                                                      {"path", "Team\\Plans"},
                                                      {"key_type", "shek"}}));
    // 201 marks a newly created share; the repeated request at the end answers 200 with the same
    // id.
    ASSERT_EQ(requested.status, 201u) << requested.body;
    auto share = requested.json();
    auto id = share["id"];
    // Bob posts with his own id as sharer_id, yet the answer names alice as sharer, found through
    // the key id, and bob as sharee.
    EXPECT_EQ(share["sharer_id"], alice.userId);
    EXPECT_EQ(share["sharee_id"], bob.userId);
    EXPECT_EQ(share["key_id"], "shek-a");
    EXPECT_EQ(share["key_type"], "shek");
    EXPECT_EQ(share["allowed"], false);
    EXPECT_EQ(share["read"], false);
    EXPECT_EQ(share["hidden"], false);
    EXPECT_EQ(share["incoming"], true);
    EXPECT_EQ(share["outgoing"], false);
    // A new share starts at rev 1, and each later change by the sharer raises it by one: read
    // gives 2, approval gives 3.
    EXPECT_EQ(share["rev"], 1);
    EXPECT_TRUE(share["key"].is_null());
    EXPECT_EQ(share["sharer_full_name"], "Alice");
    EXPECT_EQ(share["sharee_full_name"], "Bob");
    EXPECT_EQ(share["localizedPath"], "Team\\Plans");
    // created_at must be UTC in the form YYYY-MM-DDThh:mm:ssZ, without fractional seconds.
    EXPECT_TRUE(std::regex_match(share["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    expectMessage(*alicePush, alice, "share_request", id);

    // Alice sees the same share from her side.
    auto aliceList = client.get(alice.with("/shares")).json();
    // Seen by alice the flags flip, and the single-share GET must equal her list entry exactly.
    ASSERT_EQ(aliceList.size(), 1u);
    EXPECT_EQ(aliceList[0]["outgoing"], true);
    EXPECT_EQ(aliceList[0]["incoming"], false);
    // id.dump() renders the JSON number, so id 7 gives /shares/7.
    EXPECT_EQ(client.get(alice.with("/shares/" + id.dump())).json(), aliceList[0]);

    // Only the two parties read it, and only the sharer changes it.
    EXPECT_EQ(client.get(carol.with("/shares/" + id.dump())).status, 404u);
    EXPECT_TRUE(client.get(carol.with("/shares")).json().empty());
    // The sharee may read but not change the share, so 403. A stranger gets 404, the same as for a
    // share that does not exist.
    EXPECT_EQ(client.put("/shares/" + id.dump(), bob.body({{"allowed", true}})).status, 403u);
    EXPECT_EQ(client.put("/shares/" + id.dump(), carol.body({{"allowed", true}})).status, 404u);

    // Read, then approve with the key wrapped for Bob.
    auto read =
        client.put("/shares/" + id.dump(), alice.body({{"read", true}, {"path", "Team\\Plans"}}));
    // Each change by alice notifies bob, the other party, with share_updated.
    ASSERT_EQ(read.status, 200u);
    EXPECT_EQ(read.json()["read"], true);
    EXPECT_EQ(read.json()["rev"], 2);
    expectMessage(*bobPush, bob, "share_updated", id);

    ASSERT_EQ(client
                  .put("/shares/" + id.dump(),
                       alice.body({{"key", "wrapped-for-bob"}, {"allowed", true}}))
                  .status,
              200u);
    expectMessage(*bobPush, bob, "share_updated", id);
    auto delivered = client.get(bob.with("/shares/" + id.dump())).json();
    EXPECT_EQ(delivered["allowed"], true);
    EXPECT_EQ(delivered["key"], "wrapped-for-bob");
    EXPECT_EQ(delivered["rev"], 3);

    // Blocking keeps the key, so a later approval can send it unchanged.
    ASSERT_EQ(
        client.put("/shares/" + id.dump(), alice.body({{"path", nullptr}, {"allowed", false}}))
            .status,
        200u);
    // The block notifies bob too; the key and path stay as they were before.
    expectMessage(*bobPush, bob, "share_updated", id);
    auto blocked = client.get(bob.with("/shares/" + id.dump())).json();
    EXPECT_EQ(blocked["allowed"], false);
    EXPECT_EQ(blocked["key"], "wrapped-for-bob");
    EXPECT_EQ(blocked["path"], "Team\\Plans") << "a null path leaves the stored one";

    // Asking again for the same key answers the existing share.
    auto again = client.post("/shares", bob.body({{"key_id", "shek-a"}, {"path", "Team\\Plans"}}));
    // The repeated request carries neither sharer_id nor key_type and still resolves to the
    // existing share by key id.
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.json()["id"], id);
}

TEST_F(ShareLifeCycleTest, RequestsForOwnOrUnknownKeys) {
    // Requesting the key id one has published oneself is refused with 422.
    EXPECT_EQ(client.post("/shares", alice.body({{"key_id", "shek-a"}, {"path", "x"}})).status,
              422u);

    auto unknown =
        client.post("/shares", bob.body({{"key_id", "nobody-holds-this"}, {"path", "Old"}}));
    ASSERT_EQ(unknown.status, 201u);
    EXPECT_TRUE(unknown.json()["sharer_id"].is_null());
    EXPECT_TRUE(unknown.json()["localizedPath"].is_null())
        << "no owner known, so no localized path";
    // With no sharer known, even the requester cannot approve the share: only a sharer changes
    // one.
    EXPECT_EQ(
        client.put("/shares/" + unknown.json()["id"].dump(), bob.body({{"allowed", true}})).status,
        403u);

    // A share key id Alice used before still leads requests to her after she publishes a new one.
    ASSERT_EQ(client.put("/user", alice.body({{"user", {{"share_key_id", "shek-a2"}}}})).status,
              200u);
    // Carol asks after alice switched to shek-a2, so the routing relies on the earlier key id.
    auto old = client.post("/shares", carol.body({{"key_id", "shek-a"}, {"path", "Archive"}}));
    ASSERT_EQ(old.status, 201u);
    EXPECT_EQ(old.json()["sharer_id"], alice.userId);
}

TEST_F(ShareLifeCycleTest, RequestForUnclaimedKeyReachesTheAccountThatClaimsItLater) {
    auto waiting = client.post(
        "/shares",
        bob.body({{"key_id", "shek-later"}, {"path", "Team/Plans"}, {"key_type", "shek"}}));
    ASSERT_EQ(waiting.status, 201u);
    EXPECT_TRUE(waiting.json()["sharer_id"].is_null());
    auto shareId = waiting.json()["id"];
    // Carol listens before claiming the key, so the share_request the claim triggers is caught.
    auto carolPush = listen(carol);

    // Claiming the waiting key id assigns the pending share to carol and announces it on her
    // channel.
    ASSERT_EQ(client.put("/user", carol.body({{"user", {{"share_key_id", "shek-later"}}}})).status,
              200u);
    expectMessage(*carolPush, carol, "share_request", shareId);
    auto seen =
        client.get(carol.with("/shares/" + std::to_string(shareId.get<long long>()))).json();
    EXPECT_EQ(seen["sharer_id"], carol.userId);
    EXPECT_EQ(seen["outgoing"], true);
    EXPECT_EQ(seen["localizedPath"], "Team/Plans");
    // Bob's view picks up the new sharer's name.
    EXPECT_EQ(client.get(bob.with("/shares")).json()[0]["sharer_full_name"], "Carol");

    // Claimed again, the key id announces nothing more.
    ASSERT_EQ(client.put("/user", carol.body({{"user", {{"share_key_id", "shek-later"}}}})).status,
              200u);
    // The ping is a probe: had the second claim queued another share_request, next() would return
    // that instead of the pong.
    carolPush->send({{"event", "pusher:ping"}, {"data", nlohmann::json::object()}});
    auto next = carolPush->next();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["event"], "pusher:pong");
}

}  // namespace
}  // namespace tolvarin::service::testing
