/*
 * Runs the service as a separate process and checks how it behaves when connections run short. The
 * cases are: the process reaches its open-file limit; the default connection limit is derived from
 * that limit; a configured total or per-account limit is reached; and sessions end while push
 * connections are open. The helpers read the process's /proc entries for processor time and open
 * descriptors, poll conditions until a deadline, and hold idle raw connections open. The fixture
 * starts a service with the given options, adds Alice and Bob and signs both in. connectPush opens
 * a push connection and checks its first event.
 */
#include "ServiceProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace tolvarin::service::testing {
namespace {

using namespace std::chrono_literals;

// Processor time the process has used so far, in clock ticks (user and system).
long cpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The process name in parentheses may contain spaces, so fields are counted from the last ')'.
    // The +2 skips ") " so that reading starts at the state field.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    // After the name come state (3rd field) ... utime (14th) and stime (15th).
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stol(field);
        if (index == 15) system = std::stol(field);
    }
    return user + system;
}

std::size_t openDescriptors(pid_t pid) {
    auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
    // Each open descriptor has one entry in /proc/<pid>/fd.
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // Searching again from at + 1 counts overlapping matches; for example, "aa" occurs twice in
    // "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// Polls `condition` for up to ten seconds.
template <class Condition>
bool eventually(Condition condition) {
    // 200 attempts at 50 ms give about ten seconds. The check after the loop lets a condition that
    // becomes true during the last sleep still count.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::vector<std::unique_ptr<RawConnection>> holdConnections(unsigned short port, int number) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int index = 0; index < number; ++index)
        held.push_back(std::make_unique<RawConnection>(port));
    return held;
}

TEST(DescriptorExhaustion, ServicePausesQuietlyAndAnswersOnceConnectionsAreReleased) {
    // The limit given explicitly is never reached: the open-file limit is.
    ServiceProcess service({"--max-connections", "100000"});
    rlimit original{};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &original), 0);
    // Only the soft limit is lowered, to the descriptors in use plus 16, so the 60 held
    // connections exhaust it. The old value is kept so it can be restored.
    rlimit lowered = original;
    lowered.rlim_cur = openDescriptors(service.pid()) + 16;
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

    auto held = holdConnections(service.port(), 60);
    ASSERT_TRUE(eventually(
        [&] { return service.log().find("out of file descriptors") != std::string::npos; }));

    long ticksBefore = cpuTicks(service.pid());
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Ticks divided by ticks per second give processor seconds, and dividing by the elapsed time
    // gives the share of one core. For example, 15 ticks at 100 per second over 1.5 s gives 0.1,
    // the limit.
    double coreShare = static_cast<double>(cpuTicks(service.pid()) - ticksBefore) /
                       ::sysconf(_SC_CLK_TCK) / seconds;
    EXPECT_LT(coreShare, 0.1) << "the service spins while it cannot accept";

    // The limit goes back up before the connections close: without descriptors the
    // undefined-behaviour sanitizer cannot probe memory (it does so through a pipe) and takes
    // the first use of each type on the closing path for a fault.
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    held.clear();
    HttpClient client(service.port());
    EXPECT_EQ(client.get("/sessions/new?email=a%40example.org").status, 200u);
    // The message must appear exactly once, so the service does not keep reporting the same pause.
    EXPECT_EQ(count(service.log(), "out of file descriptors"), 1u) << service.log();
}

TEST(DescriptorExhaustion, DefaultLimitFitsTheOpenFileLimitAndIdleConnectionsMakeRoom) {
    // The service inherits this process's lowered limit and chooses 128 - 64 connections.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = 128;
    // The service started next inherits this soft limit. The limit is restored right after start,
    // including when start throws, so the rest of the test run keeps the full limit.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::unique_ptr<ServiceProcess> service;
    try {
        service = std::make_unique<ServiceProcess>();
    } catch (...) {
        ::setrlimit(RLIMIT_NOFILE, &original);
        throw;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

    // 100 idle connections exceed the 64 allowed, and the client's request then forces evictions.
    auto held = holdConnections(service->port(), 100);
    HttpClient client(service->port());
    EXPECT_EQ(client.get("/sessions/new?email=a%40example.org").status, 200u);
    // The connections idle longest gave way, the first ones opened.
    for (int index = 0; index < 100 + 1 - 64; ++index)
        EXPECT_TRUE(held[index]->closedByService()) << "connection " << index;
    // Room was made by evicting connections, not by running out of descriptors.
    EXPECT_EQ(service->log().find("out of file descriptors"), std::string::npos) << service->log();
}

class ConnectionLimitTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> options) {
        service = std::make_unique<ServiceProcess>(std::move(options));
        client = std::make_unique<HttpClient>(service->port());
        ASSERT_EQ(service->addUser("alice@example.org", "Alice", "pw-a"), 0);
        ASSERT_EQ(service->addUser("bob@example.org", "Bob", "pw-b"), 0);
        alice = *signIn(*client, "alice@example.org", "pw-a");
        bob = *signIn(*client, "bob@example.org", "pw-b");
    }

    std::unique_ptr<PushClient> connectPush(const Session& session) {
        auto push = std::make_unique<PushClient>(service->port(),
                                                 "/app/" + session.pusherKey + "?protocol=7");
        auto first = push->next();
        EXPECT_TRUE(first);
        if (first) EXPECT_EQ((*first)["event"], "pusher:connection_established");
        return push;
    }

    // The next frame is an error with `code`, and the service then closes with that code.
    static void expectClosed(PushClient& push, int code) {
        auto error = push.next();
        ASSERT_TRUE(error);
        EXPECT_EQ((*error)["event"], "pusher:error");
        EXPECT_EQ((*error)["data"]["code"], code);
        // After the error nothing more arrives, and the close frame carries the same code.
        EXPECT_FALSE(push.next());
        EXPECT_EQ(push.closeCode(), code);
    }

    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<HttpClient> client;
    Session alice;
    Session bob;
};

TEST_F(ConnectionLimitTest, FullServiceClosesIdleConnectionsFirstThenRefuses) {
    // With a limit of 3, the idle connection and the two push connections fill the service.
    start({"--max-connections", "3"});
    RawConnection idle(service->port());
    auto first = connectPush(alice);
    auto second = connectPush(bob);

    // The idle connection makes room; the push connections stay.
    EXPECT_EQ(client->get(alice.with("/user")).status, 200u);
    EXPECT_TRUE(idle.closedByService());

    // A connection just answered counts until the service has read on; retried until it has.
    std::unique_ptr<PushClient> third;
    ASSERT_TRUE(eventually([&] {
        try {
            third = std::make_unique<PushClient>(service->port(),
                                                 "/app/" + alice.pusherKey + "?protocol=7");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    // Three push connections fill the limit and none is idle, so the request is refused with 503
    // and Retry-After 1.
    auto refused = client->get(alice.with("/user"));
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.retryAfter, "1");

    third.reset();
    // Releasing the third connection frees a slot once the service notices; the request is retried
    // until then.
    EXPECT_TRUE(eventually([&] { return client->get(alice.with("/user")).status == 200u; }));
    // The first push connection survived both the eviction and the refusal.
    first->send({{"event", "pusher:ping"}, {"data", nlohmann::json::object()}});
    auto pong = first->next();
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["event"], "pusher:pong");
}

TEST_F(ConnectionLimitTest, OneAccountCannotTakeMoreThanItsShare) {
    start({"--max-connections-per-user", "2"});
    auto first = connectPush(alice);
    auto second = connectPush(alice);

    PushClient third(service->port(), "/app/" + alice.pusherKey + "?protocol=7");
    // 4100 is the close code for an account that is over its own share of connections.
    expectClosed(third, 4100);
    auto refused = client->get(alice.with("/user"));
    // Alice's plain requests are refused too, with 429, while her push connections hold her share.
    EXPECT_EQ(refused.status, 429u);
    EXPECT_EQ(refused.retryAfter, "1");

    EXPECT_EQ(client->get(bob.with("/user")).status, 200u) << "other accounts are not affected";
    second.reset();
    EXPECT_TRUE(eventually([&] { return client->get(alice.with("/user")).status == 200u; }));
}

TEST_F(ConnectionLimitTest, SigningOutEverywhereClosesPushConnections) {
    start({});
    auto push = connectPush(alice);
    auto other = connectPush(bob);

    ASSERT_EQ(client->send("DELETE", alice.with("/sessions"), "", "").status, 200u);
    // Signing out everywhere closes Alice's open push connection with 4101. A new connection with
    // her key is closed the same way, because no session remains.
    expectClosed(*push, 4101);
    EXPECT_EQ(client->get(alice.with("/user")).status, 401u);
    PushClient withoutSession(service->port(), "/app/" + alice.pusherKey + "?protocol=7");
    expectClosed(withoutSession, 4101);

    other->send({{"event", "pusher:ping"}, {"data", nlohmann::json::object()}});
    auto pong = other->next();
    ASSERT_TRUE(pong) << "other accounts keep their connections";
    EXPECT_EQ((*pong)["event"], "pusher:pong");

    // After a new sign-in, push connections are accepted again.
    alice = *signIn(*client, "alice@example.org", "pw-a");
    connectPush(alice);
}

TEST_F(ConnectionLimitTest, PushConnectionEndsWithItsLastSession) {
    start({"--session-idle", "2"});
    auto push = connectPush(alice);
    // Sessions are renewed by use only; the push connection does not keep one alive.
    expectClosed(*push, 4101);
}

}  // namespace
}  // namespace tolvarin::service::testing
