/*
 * Exercises the service's Pusher-style push endpoint with Alice and Bob signed in. The tests check
 * the handshake event and ping/pong, that only one's own user channel can be subscribed, that
 * client events are refused, and that an unknown key or old protocol version closes the connection
 * with its own code. They also check that a frame sent in the same packet as the upgrade is still
 * answered, and that with the push channel switched off upgrades get 503 and the key is kept out
 * of the log. Two raw-byte helpers build a masked client frame and split the service's frames.
 */
#include "TwoUsersTest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvarin::service::testing {
namespace {

using PushChannelTest = TwoUsersTest;

TEST_F(PushChannelTest, ConnectionPingAndOwnChannelOnly) {
    PushClient push(service.port(), "/app/" + alice.pusherKey + "?protocol=7");
    auto established = push.next();
    ASSERT_TRUE(established);
    EXPECT_EQ((*established)["event"], "pusher:connection_established");
    EXPECT_FALSE((*established)["data"]["socket_id"].get<std::string>().empty());
    // The connection_established data must carry a non-empty socket id and an activity timeout of
    // 120.
    EXPECT_EQ((*established)["data"]["activity_timeout"], 120);

    push.send({{"event", "pusher:ping"}, {"data", nlohmann::json::object()}});
    auto pong = push.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["event"], "pusher:pong");

    // Another user's channel is refused on that channel; the connection stays usable.
    push.send({{"event", "pusher:subscribe"}, {"data", {{"channel", "user-" + bob.userId}}}});
    auto refused = push.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["event"], "pusher:subscription_error");
    EXPECT_EQ((*refused)["channel"], "user-" + bob.userId);
    // The refusal names the channel and gives status 403 of type AuthError; the later steps show
    // the connection still works.
    EXPECT_EQ((*refused)["data"]["status"], 403);
    EXPECT_EQ((*refused)["data"]["type"], "AuthError");

    // Data encoded as a text, as some clients send it, works too.
    push.send({{"event", "pusher:subscribe"},
               {"data", nlohmann::json({{"channel", "user-" + alice.userId}}).dump()}});
    auto subscribed = push.next();
    ASSERT_TRUE(subscribed);
    EXPECT_EQ((*subscribed)["event"], "pusher_internal:subscription_succeeded");
    EXPECT_EQ((*subscribed)["channel"], "user-" + alice.userId);

    // Client events ("client-" prefix) on the user channel are refused with a pusher:error of code
    // 4009.
    push.send({{"event", "client-hello"}, {"channel", "user-" + alice.userId}, {"data", "{}"}});
    auto clientEvent = push.next();
    ASSERT_TRUE(clientEvent);
    EXPECT_EQ((*clientEvent)["event"], "pusher:error");
    EXPECT_EQ((*clientEvent)["data"]["code"], 4009);
}

TEST_F(PushChannelTest, UnknownKeyOrProtocolIsClosed) {
    // An unknown key is closed with 4001, and protocol version 3 with 4007.
    const std::pair<std::string, int> cases[] = {
        {"/app/not-a-key?protocol=7", 4001},
        {"/app/" + alice.pusherKey + "?protocol=3", 4007},
    };
    for (const auto& [target, code] : cases) {
        PushClient push(service.port(), target);
        auto error = push.next();
        ASSERT_TRUE(error) << target;
        EXPECT_EQ((*error)["event"], "pusher:error");
        EXPECT_EQ((*error)["data"]["code"], code);
        EXPECT_FALSE(push.next()) << "the service closes the connection";
        EXPECT_EQ(push.closeCode(), code);
    }
}

// A client frame, masked as clients must send it.
std::string maskedTextFrame(const std::string& payload) {
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    // 0x81 marks a final text frame. The second byte sets the mask bit together with a 7-bit
    // length, so the payload must be shorter than 126 bytes.
    std::string frame = {'\x81', static_cast<char>(0x80 | payload.size())};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t index = 0; index < payload.size(); ++index)
        frame.push_back(static_cast<char>(payload[index] ^ mask[index % 4]));
    return frame;
}

// The text frames the service sent, read off the bytes after the upgrade answer.
std::vector<std::string> serverFrames(std::string bytes) {
    std::vector<std::string> frames;
    while (bytes.size() >= 2) {
        // Server frames are unmasked. A length of 126 means the real length follows in two
        // big-endian bytes; for example, 0x00 0xC8 gives 200.
        std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            length =
                static_cast<unsigned char>(bytes[2]) * 256 + static_cast<unsigned char>(bytes[3]);
            header = 4;
        }
        // An incomplete last frame is left for a later read.
        if (bytes.size() < header + length) break;
        frames.push_back(bytes.substr(header, length));
        bytes.erase(0, header + length);
    }
    return frames;
}

TEST_F(PushChannelTest, FrameSentTogetherWithTheUpgradeIsAnswered) {
    RawConnection raw(service.port());
    // The upgrade request and a masked ping go out in one send. The service must therefore handle
    // bytes already buffered after the handshake.
    raw.send("GET /app/" + alice.pusherKey +
             "?protocol=7 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
             "Connection: Upgrade\r\nSec-WebSocket-Key: "
             "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
             maskedTextFrame(R"({"event":"pusher:ping","data":{}})"));

    std::string received;
    std::vector<std::string> frames;
    while (frames.size() < 2) {
        std::string more = raw.receive();
        ASSERT_FALSE(more.empty()) << "only this arrived: " << received;
        received += more;
        auto headerEnd = received.find("\r\n\r\n");
        // The frames are parsed again from the end of the headers after every read, until two are
        // complete.
        if (headerEnd != std::string::npos) frames = serverFrames(received.substr(headerEnd + 4));
    }
    // rfind with position 0 tests whether the text starts with the status line.
    EXPECT_EQ(received.rfind("HTTP/1.1 101", 0), 0u);
    EXPECT_EQ(nlohmann::json::parse(frames[0])["event"], "pusher:connection_established");
    EXPECT_EQ(nlohmann::json::parse(frames[1])["event"], "pusher:pong");
}

TEST(RefusedPushChannel, UpgradesAreAnswered503WhileTheRestOfTheServiceWorks) {
    ServiceProcess service({"--refuse-push"});
    ASSERT_EQ(service.addUser("alice@example.org", "Alice", "pw-a"), 0);
    const std::optional<Session> alice =
        signIn(HttpClient(service.port()), "alice@example.org", "pw-a");
    ASSERT_TRUE(alice);

    RawConnection raw(service.port());
    raw.send("GET /app/" + alice->pusherKey +
             "?protocol=7 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
             "Connection: Upgrade\r\nSec-WebSocket-Key: "
             "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string answer = raw.receive();
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(answer.find("The push channel is switched off"), std::string::npos) << answer;
    // The connection is closed after the 503 answer.
    EXPECT_TRUE(raw.closedByService());
    // The log shows "-" in place of the key, and the key appears nowhere in it.
    EXPECT_NE(service.log().find("GET /app/- 503"), std::string::npos) << service.log();
    EXPECT_EQ(service.log().find(alice->pusherKey), std::string::npos);
}

}  // namespace
}  // namespace tolvarin::service::testing
