/*
 * Integration tests for sign-in throttling and the service's store of pending challenges. attempt
 * performs one full challenge-response exchange, so each wrong guess counts as a failure. The
 * throttle tests start services with different limits, check the 429 answer and its Retry-After
 * value, and poll until the wait passes. The challenge tests flood /sessions/new and send a forged
 * challenge, then check that a challenge issued earlier still signs in.
 */
#include "ServiceProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <thread>

namespace tolvarin::service::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// One POST /sessions with a fresh challenge; a wrong password gives a wrong response.
Reply attempt(const HttpClient& client, const std::string& email, const std::string& password) {
    // value() falls back to empty strings, so a reply without challenge or salt still yields a
    // request rather than a JSON exception.
    auto started = client.get("/sessions/new?email=" + encode(email)).json();
    std::string challenge = started.value("challenge", "");
    std::string response =
        passwordHash(passwordHash(password + started.value("auth_salt", "")) + challenge);
    return client.post("/sessions",
                       {{"email", email}, {"challenge", challenge}, {"response", response}});
}

TEST(SignInThrottle, WrongPasswordsDelayTheNextAttemptUntilTheWaitPasses) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Accounts whose passwords are guessed before Alice signs in with hers.
        std::vector<std::string> guessed;
    };
    // With 2 free failures per e-mail, three guesses at one account exhaust them; the upper-case
    // address counts for the same account. The second case uses four different e-mails from one
    // client address against a limit of 3.
    const Case cases[] = {
        {"per e-mail",
         {"--signin-free-failures", "2"},
         {"alice@example.org", "alice@example.org", "ALICE@example.org"}},
        {"per address",
         {"--signin-free-failures-per-address", "3"},
         {"a@example.org", "b@example.org", "c@example.org", "d@example.org"}},
    };
    for (const auto& item : cases) {
        ServiceProcess service(item.options);
        HttpClient client(service.port());
        ASSERT_EQ(service.addUser("alice@example.org", "Alice", "pw-a"), 0);
        for (const auto& email : item.guessed)
            EXPECT_EQ(attempt(client, email, "guess").status, 422u) << item.name;

        auto throttled = attempt(client, "alice@example.org", "pw-a");
        // The right password still gets 429 while the wait lasts, and the first wait is 1 second.
        EXPECT_EQ(throttled.status, 429u)
            << item.name << ": not 422, which clients take as a wrong password";
        EXPECT_EQ(throttled.retryAfter, "1") << item.name;

        // The wait ends by itself; the right password then signs in.
        Reply answer;
        // Polls every 100 ms for about 10 seconds at most, stopping at the first answer that is
        // not 429.
        for (int tries = 0; tries < 100; ++tries) {
            answer = attempt(client, "alice@example.org", "pw-a");
            if (answer.status != 429u) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(answer.status, 200u) << item.name << ": " << answer.body;
    }
}

TEST(SignInThrottle, EachFurtherFailureDoublesTheWaitUpToTheLongest) {
    // With zero free failures, the first wrong guess starts a wait, and a cap of 2 seconds bounds
    // the doubling.
    ServiceProcess service({"--signin-free-failures", "0", "--signin-max-delay", "2"});
    HttpClient client(service.port());
    ASSERT_EQ(service.addUser("alice@example.org", "Alice", "pw-a"), 0);
    // Expected waits after each failure: 1, doubled to 2, then 2 again because 4 exceeds the cap.
    for (const char* wait : {"1", "2", "2"}) {
        // The first guess the wait lets through fails and sets the next wait.
        Reply guess;
        for (int tries = 0; tries < 100; ++tries) {
            guess = attempt(client, "alice@example.org", "guess");
            if (guess.status != 429u) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(guess.status, 422u);
        // The attempt made right after a failure is throttled, and its Retry-After shows the wait
        // that failure set.
        EXPECT_EQ(attempt(client, "alice@example.org", "guess").retryAfter, wait);
    }
}

TEST(SignInChallenge, ChallengeSurvivesAFloodOfChallengesForOtherEmails) {
    // The limit is 100 challenges and alice's holds one. Of 1000 new e-mails, 99 are accepted and
    // 901 refused with 503.
    ServiceProcess service({"--max-challenges", "100"});
    HttpClient client(service.port());
    ASSERT_EQ(service.addUser("alice@example.org", "Alice", "pw-a"), 0);
    auto started = client.get("/sessions/new?email=alice%40example.org").json();

    // One kept-alive connection, as a flood would use.
    boost::asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), service.port()});
    beast::flat_buffer buffer;
    int refused = 0;
    // Stream and buffer are reused, and HTTP/1.1 (version 11) keeps the one connection open across
    // requests.
    for (int index = 0; index < 1000; ++index) {
        http::request<http::empty_body> request{
            http::verb::get, "/sessions/new?email=flood" + std::to_string(index) + "%40example.org",
            11};
        http::write(stream, request);
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        refused += response.result_int() == 503;
    }
    EXPECT_EQ(refused, 1000 - 99) << "new e-mails are refused once the book is full";

    std::string challenge = started["challenge"];
    std::string response =
        passwordHash(passwordHash("pw-a" + started["auth_salt"].get<std::string>()) + challenge);
    auto answer = client.post(
        "/sessions",
        {{"email", "alice@example.org"}, {"challenge", challenge}, {"response", response}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
}

TEST(SignInChallenge, WrongChallengeDoesNotSpendTheOwnersOne) {
    ServiceProcess service;
    HttpClient client(service.port());
    ASSERT_EQ(service.addUser("alice@example.org", "Alice", "pw-a"), 0);
    auto started = client.get("/sessions/new?email=alice%40example.org").json();
    // A forged challenge for the right e-mail fails, yet the challenge issued earlier is still
    // accepted afterwards.
    EXPECT_EQ(
        client
            .post("/sessions",
                  {{"email", "alice@example.org"}, {"challenge", "forged"}, {"response", "r"}})
            .status,
        422u);

    std::string challenge = started["challenge"];
    std::string response =
        passwordHash(passwordHash("pw-a" + started["auth_salt"].get<std::string>()) + challenge);
    EXPECT_EQ(client
                  .post("/sessions", {{"email", "alice@example.org"},
                                      {"challenge", challenge},
                                      {"response", response}})
                  .status,
              200u);
}

}  // namespace
}  // namespace tolvarin::service::testing
