/*
 * Implements the push test fixture. A loopback port is chosen up front so the service can be
 * restarted on it. OnlineUser wires a store, a service client and a login manager for one account.
 * PushChannelTest starts the service on that port with a one-second push activity timeout and two
 * accounts, and hands out signed-in users on request.
 */
#include "PushChannelFixture.h"

#include <QHostAddress>
#include <QTcpServer>

#include "support/Recorder.h"

namespace tolvarin::core::testing {

unsigned short freeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the system choose; the probe stops listening when it goes out of scope, leaving
    // the port for the service.
    if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port");
    return probe.serverPort();
}

OnlineUser::OnlineUser(const QString& folder, const QString& serviceUrl)
    : store(StoreLocations{folder, "Tolvarin"}),
      client(serviceUrl, QString()),
      manager(store, client) {}

bool OnlineUser::signIn(const QString& email, const QString& password) {
    auto outcome = awaitEnd(manager.startOnlineAuthWithUsername(email, password));
    if (!outcome.completed()) return false;
    const QJsonValue userId = manager.sessionInfo().value(QLatin1String("user_id"));
    // user_id may arrive as a JSON string or a number; a number such as 42 is stored as "42".
    store.setUserid(userId.isString() ? userId.toString() : QString::number(userId.toInteger()));
    store.setEmail(email);
    // Set last, after the store holds the user id and email, so anything watching loggedIn finds
    // them in place.
    manager.loggedIn.set(true);
    return true;
}

bool OnlineUser::signInWithKeys(const QString& email, const QString& password) {
    // Generating an account's RSA key pair is slow on a busy machine under the sanitizers.
    auto outcome =
        awaitEnd(manager.startLoginWithUsername(email, password), std::chrono::minutes(3));
    if (!outcome.completed()) return false;
    store.writeStore();
    return true;
}

bool OnlineUser::publishShareKeyId(const QString& keyId) {
    const QJsonObject user{{QStringLiteral("share_key_id"), keyId}};
    return awaitEnd(client.updateUserInfoWithDict({{QStringLiteral("user"), user}})).completed();
}

PushChannelTest::PushChannelTest()
    : service_({"--listen", "127.0.0.1:" + std::to_string(port_), "--push-activity-timeout", "1"}) {
    EXPECT_EQ(service_.addUser("alice@example.org", "Alice", "pw-a"), 0);
    EXPECT_EQ(service_.addUser("bob@example.org", "Bob", "pw-b"), 0);
}

QString PushChannelTest::serviceUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

std::unique_ptr<OnlineUser> PushChannelTest::signedIn(const QString& email,
                                                      const QString& password) {
    // Each account gets its own subfolder, named after its email, inside the fixture's temporary
    // folder.
    auto user = std::make_unique<OnlineUser>(folder_.path() + u'/' + email, serviceUrl());
    if (!user->signIn(email, password)) return nullptr;
    return user;
}

}  // namespace tolvarin::core::testing
