/*
 * Starts the service with small limits and checks that each limit is answered with the expected
 * client error. The first test runs its cases in order on one account, so earlier cases set up
 * state for later ones. Two stored recovery keys fill that limit, so a third id gets 409, while
 * replacing id 1 still succeeds. Two open share requests fill that limit, so a third gets 409,
 * while asking for k-1 again gets 200. The second test checks that a sign-in beyond the session
 * limit ends the oldest session.
 */
#include "ServiceProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvarin::service::testing {
namespace {

// A service with small bounds and Alice signed in.
class BoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(service.addUser("alice@example.org", "Alice", "pw-a"), 0);
        alice = *signIn(client, "alice@example.org", "pw-a");
    }

    // The limits are 2 recovery keys, 100-byte keys, 50-byte share paths, 2 open share requests
    // and 2 sessions per user.
    ServiceProcess service{{"--max-recovery-keys", "2", "--max-recovery-key-bytes", "100",
                            "--max-share-path-bytes", "50", "--max-open-share-requests", "2",
                            "--max-sessions-per-user", "2"}};
    HttpClient client{service.port()};
    Session alice;
};

TEST_F(BoundsTest, EachBoundIsAnsweredWithItsClientError) {
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        nlohmann::json body;
        unsigned status;
    };
    // Boundary pairs sit exactly at the limit and one over it: 100 and 101 key bytes, 50 and 51
    // path bytes. "Recovery key too large" is refused, so key id 2 is still free for the later
    // "second recovery key".
    const Case cases[] = {
        {"recovery key at its size",
         "POST",
         "/user/recovery_keys",
         {{"key_id", "1"}, {"key", std::string(100, 'k')}},
         201},
        {"recovery key too large",
         "POST",
         "/user/recovery_keys",
         {{"key_id", "2"}, {"key", std::string(101, 'k')}},
         413},
        {"recovery key id too long",
         "POST",
         "/user/recovery_keys",
         {{"key_id", std::string(300, '1')}, {"key", "k"}},
         413},
        {"second recovery key",
         "POST",
         "/user/recovery_keys",
         {{"key_id", "2"}, {"key", "k"}},
         201},
        {"third recovery key", "POST", "/user/recovery_keys", {{"key_id", "3"}, {"key", "k"}}, 409},
        {"recovery key replaced",
         "POST",
         "/user/recovery_keys",
         {{"key_id", "1"}, {"key", "k2"}},
         201},
        {"share path too long",
         "POST",
         "/shares",
         {{"key_id", "k-1"}, {"path", std::string(51, 'p')}},
         413},
        {"share key id too long", "POST", "/shares", {{"key_id", std::string(300, 'k')}}, 413},
        {"first open request",
         "POST",
         "/shares",
         {{"key_id", "k-1"}, {"path", std::string(50, 'p')}},
         201},
        {"second open request", "POST", "/shares", {{"key_id", "k-2"}}, 201},
        {"third open request", "POST", "/shares", {{"key_id", "k-3"}}, 409},
        {"open request asked again", "POST", "/shares", {{"key_id", "k-1"}}, 200},
        {"changed share path too long", "PUT", "/shares/1", {{"path", std::string(51, 'p')}}, 413},
        {"share key id claimed too long",
         "PUT",
         "/user",
         {{"user", {{"share_key_id", std::string(300, 's')}}}},
         413},
    };
    for (const auto& item : cases) {
        // Each case is sent as a JSON body through Alice's session.
        auto reply =
            client.send(item.method, item.path, "application/json", alice.body(item.body).dump());
        EXPECT_EQ(reply.status, item.status) << item.what << ": " << reply.body;
        if (item.status >= 400) {
            // Every refusal must also carry an "error" member in its JSON body.
            EXPECT_TRUE(reply.json().contains("error")) << item.what;
        }
    }
    // Key 1 holds the replacement, and key 3 was never stored because its request was refused.
    EXPECT_EQ(client.get(alice.with("/user/recovery_keys/1")).json()["key"], "k2");
    EXPECT_EQ(client.get(alice.with("/user/recovery_keys/3")).status, 404u);
    // Only the two created requests exist; the refused and repeated requests added none.
    EXPECT_EQ(client.get(alice.with("/shares")).json().size(), 2u);
}

TEST_F(BoundsTest, SigningInBeyondTheSessionLimitDropsTheOldestSession) {
    // Alice's session from SetUp is the first of three, so with a limit of 2 it is the one
    // dropped.
    auto second = *signIn(client, "alice@example.org", "pw-a");
    auto third = *signIn(client, "alice@example.org", "pw-a");

    EXPECT_EQ(client.get(alice.with("/user")).status, 401u);
    EXPECT_EQ(client.get(second.with("/user")).status, 200u);
    EXPECT_EQ(client.get(third.with("/user")).status, 200u);
}

}  // namespace
}  // namespace tolvarin::service::testing
