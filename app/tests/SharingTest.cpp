#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "ClientHome.h"
#include "ServiceProcess.h"
#include "TolvarinProcess.h"
#include "push/PushChannelFixture.h"
#include "store/TVLCachedCredentials.h"
#include "support/Recorder.h"

namespace tolvarin::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service::testing::ServiceProcess;

struct CtlRun {
    int status = -1;
    QString out;
    QString err;
};

// tolvarinctl as the user of the home, talking to that user's running tolvarin.
CtlRun tolvarinctl(const ClientHome& home, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(home.environment());
    process.start(QStringLiteral(TOLVARINCTL_BINARY), arguments);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// One user with a home and a running tolvarin, signed in to the shared service.
struct RunningUser {
    RunningUser(const QString& email, const QStringList& serviceArguments)
        : email(email),
          tolvarin(home, QStringList{"-username", email, "--password-stdin"} + serviceArguments,
                   "pw\n") {}
    bool signedIn() {
        return isMounted(home.mountPath()) &&
               tolvarin.standardError().contains("Successfully logged in user");
    }
    // The account's own share key id, as the sign-in stored it.
    QString shareKeyId() const {
        const std::string store = readFile(home.path() / ".local/share/Tolvarin/tolvarin.json");
        return QJsonDocument::fromJson(QByteArray::fromStdString(store))
            .object()
            .value("shekid")
            .toString();
    }

    const QString email;
    ClientHome home;
    TolvarinProcess tolvarin;
};

// Two users on one machine, one service; Alba owns the folder Bruno asks for. Both clients run
// as one system user in one mount namespace here, where stopping either takes every Tolvarin
// volume of that system user off; so their stops are left to the process objects, and the clean
// stop is shown by the one-user tests.
class SharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::TVLCachedCredentials().deleteKeychainPassword();
        ASSERT_EQ(service_.addUser("alba@example.org", "Alba", "pw"), 0);
        ASSERT_EQ(service_.addUser("bruno@example.org", "Bruno", "pw"), 0);
        const QStringList serviceArguments{"-servername", "http://127.0.0.1", "-port",
                                           QString::number(port_)};
        alba_ = std::make_unique<RunningUser>("alba@example.org", serviceArguments);
        bruno_ = std::make_unique<RunningUser>("bruno@example.org", serviceArguments);
        for (RunningUser* user : {alba_.get(), bruno_.get()})
            ASSERT_TRUE(waitUntil([&] { return user->signedIn() || !user->tolvarin.running(); }))
                << user->tolvarin.standardError().toStdString();
    }

    // Bruno asks the service for Alba's key, as his client does when it meets her files.
    void brunoRequestsAlbasKey(const QString& folder) {
        core::testing::OnlineUser bruno(home_.path().c_str(),
                                        QStringLiteral("http://127.0.0.1:%1").arg(port_));
        ASSERT_TRUE(bruno.signIn(bruno_->email, "pw"));
        const QJsonObject request{{"key_id", alba_->shareKeyId()},
                                  {"sharer_id", *bruno.store.userid()},
                                  {"path", folder},
                                  {"key_type", "shek"}};
        ASSERT_TRUE(
            core::testing::awaitEnd(bruno.client.createShareWithParams(request)).completed());
    }

    const unsigned short port_ = core::testing::freeLoopbackPort();
    ServiceProcess service_{{"--listen", "127.0.0.1:" + std::to_string(port_)}};
    ClientHome home_;  // the test's own stand-in for Bruno's client
    std::unique_ptr<RunningUser> alba_, bruno_;
};

TEST_F(SharingTest, AllowingFromTheShellOpensTheFolderForTheOtherUserAndBlockingClosesIt) {
    const std::string plain = "the plan for Tuesday";
    writeFile(alba_->home.mountPath() / "Shared/plan.txt", plain);
    ASSERT_EQ(readFile(alba_->home.mountPath() / "Shared/plan.txt"), plain);
    // Dropbox brings Alba's stored folder into Bruno's encrypted folder.
    fs::copy(alba_->home.localRoot() / "Shared", bruno_->home.localRoot() / "Shared",
             fs::copy_options::recursive);
    const fs::path brunosCopy = bruno_->home.mountPath() / "Shared/plan.txt";
    EXPECT_NE(readFile(brunosCopy), plain);

    brunoRequestsAlbasKey("Shared");
    // Alba hears of it on the push channel, long before the next poll.
    ASSERT_TRUE(waitUntil(
        [&] { return alba_->tolvarin.standardError().contains("requests access to Shared"); }, 30s))
        << alba_->tolvarin.standardError().toStdString();

    const CtlRun list = tolvarinctl(alba_->home, {"shares"});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    static const QRegularExpression requestLine(
        "^(\\d+)\\s+outgoing\\s+not allowed\\s+yes\\s+Bruno.*\\s+Shared$",
        QRegularExpression::MultilineOption);
    const QString shareId = requestLine.match(list.out).captured(1);
    ASSERT_FALSE(shareId.isEmpty()) << list.out.toStdString();
    struct stat socket {};
    ASSERT_EQ(::stat((alba_->home.path() / "run/tolvarin-shares.sock").c_str(), &socket), 0);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    const CtlRun unknown = tolvarinctl(alba_->home, {"shares", "allow", "999999"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.contains("no share with id 999999")) << unknown.err.toStdString();

    const CtlRun allow = tolvarinctl(alba_->home, {"shares", "allow", shareId});
    ASSERT_EQ(allow.status, 0) << allow.err.toStdString();
    EXPECT_TRUE(allow.out.contains(QRegularExpression(shareId + "\\s+outgoing\\s+allowed\\s+")))
        << allow.out.toStdString();
    EXPECT_TRUE(waitUntil([&] { return readFile(brunosCopy) == plain; }, 30s))
        << bruno_->tolvarin.standardError().toStdString();

    // Bruno's side shows Alba's key as allowed; only Alba may block it.
    const CtlRun brunosList = tolvarinctl(bruno_->home, {"shares"});
    EXPECT_TRUE(brunosList.out.contains(
        QRegularExpression(shareId + "\\s+incoming\\s+allowed\\s+\\w+\\s+Alba")))
        << brunosList.out.toStdString();
    const CtlRun notHis = tolvarinctl(bruno_->home, {"shares", "block", shareId});
    EXPECT_EQ(notHis.status, 1);
    EXPECT_TRUE(notHis.err.contains("only its owner")) << notHis.err.toStdString();

    const CtlRun block = tolvarinctl(alba_->home, {"shares", "block", shareId});
    ASSERT_EQ(block.status, 0) << block.err.toStdString();
    EXPECT_TRUE(waitUntil([&] { return readFile(brunosCopy) != plain; }, 30s));
}

}  // namespace
}  // namespace tolvarin::app::testing
