#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "ClientHome.h"
#include "ServiceProcess.h"
#include "TolvarinProcess.h"
#include "notify/NotificationServer.h"
#include "push/PushChannelFixture.h"
#include "store/TVLCachedCredentials.h"
#include "support/EventLoop.h"
#include "support/Recorder.h"

namespace tolvarin::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service::testing::ServiceProcess;

struct ProgramRun {
    int status = -1;
    QString out;
    QString err;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const ClientHome& home) {
    QProcess process;
    process.setProcessEnvironment(home.environment());
    process.start(program, arguments);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// tolvarinctl as the user of the home, talking to that user's running tolvarin.
ProgramRun tolvarinctl(const ClientHome& home, const QStringList& arguments) {
    return runProgram(QStringLiteral(TOLVARINCTL_BINARY), arguments, home);
}

// The test's Dropbox, run from the user's ~/.dropbox-dist/ so that the volume treats it as
// Dropbox and serves it the stored bytes.
ProgramRun dropbox(const ClientHome& home, const QStringList& arguments) {
    const fs::path installed = home.path() / ".dropbox-dist/dropbox-lnx.x86_64-1/dropbox";
    if (!fs::exists(installed)) fs::copy_file(DROPBOX_SYNC_STANDIN_BINARY, installed);
    return runProgram(QString::fromStdString(installed.string()), arguments, home);
}

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// One user with a home and a running tolvarin, signed in to the shared service.
struct RunningUser {
    RunningUser(const QString& email, const QStringList& clientArguments)
        : email(email),
          tolvarin(home, QStringList{"-username", email, "--password-stdin"} + clientArguments,
                   "pw\n") {}
    bool signedIn() {
        return isMounted(home.mountPath()) &&
               tolvarin.standardError().contains("Successfully logged in user");
    }
    const QString email;
    ClientHome home;
    TolvarinProcess tolvarin;
};

enum class Approval { notificationAction, shell };

struct SharingFlow {
    const char* name;
    Approval approval;
    bool pushRefused;
};

void PrintTo(const SharingFlow& flow, std::ostream* out) {
    *out << flow.name;
}

// Two users on one machine, one service; Alba shares a folder with Bruno through Dropbox, and
// everything after that is done by the two running clients. Both clients run as one system user
// in one mount namespace here, where stopping either takes every Tolvarin volume of that system
// user off; so their stops are left to the process objects, and the clean stop is shown by the
// one-user tests.
class SharingEndToEnd : public ::testing::TestWithParam<SharingFlow> {
protected:
    void SetUp() override {
        core::TVLCachedCredentials().deleteKeychainPassword();
        if (GetParam().approval == Approval::notificationAction) {
            // On the session bus the clients use, before they look for a notification service.
            notifications_ = std::make_unique<core::testing::NotificationServer>(
                qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
            ASSERT_TRUE(notifications_->ready());
        }
        std::vector<std::string> serviceArguments{"--listen", "127.0.0.1:" + std::to_string(port_)};
        if (GetParam().pushRefused) serviceArguments.push_back("--refuse-push");
        service_ = std::make_unique<ServiceProcess>(serviceArguments);
        ASSERT_EQ(service_->addUser("alba@example.org", "Alba", "pw"), 0);
        ASSERT_EQ(service_->addUser("bruno@example.org", "Bruno", "pw"), 0);
        for (const char* email : {"alba@example.org", "bruno@example.org"})
            recordSubfolderMount(email);

        QStringList clientArguments{"-servername", "http://127.0.0.1", "-port",
                                    QString::number(port_)};
        if (GetParam().pushRefused)
            clientArguments << "-sharePollInterval"
                            << "2";
        alba_ = std::make_unique<RunningUser>("alba@example.org", clientArguments);
        bruno_ = std::make_unique<RunningUser>("bruno@example.org", clientArguments);
        for (RunningUser* user : {alba_.get(), bruno_.get()})
            ASSERT_TRUE(waitUntil([&] { return user->signedIn() || !user->tolvarin.running(); }))
                << user->tolvarin.standardError().toStdString();
    }

    // The service records that the user's encrypted folder is a folder inside the Dropbox
    // folder, where folders shared through Dropbox arrive beside it.
    void recordSubfolderMount(const QString& email) {
        QTemporaryDir folder;
        core::testing::OnlineUser user(folder.path(),
                                       QStringLiteral("http://127.0.0.1:%1").arg(port_));
        ASSERT_TRUE(user.signIn(email, "pw"));
        const QJsonObject mount{{"effective_mount_point", "subfolder"}};
        ASSERT_TRUE(core::testing::awaitEnd(user.client.updateUserInfoWithDict({{"user", mount}}))
                        .completed());
    }

    // The id of Bruno's request as Alba's tolvarinctl lists it, or nothing yet.
    QString listedRequest() {
        const ProgramRun list = tolvarinctl(alba_->home, {"shares"});
        static const QRegularExpression requestLine(
            "^(\\d+)\\s+outgoing\\s+not allowed\\s+yes\\s+Bruno.*\\s+Shared/\\S+$",
            QRegularExpression::MultilineOption);
        return requestLine.match(list.out).captured(1);
    }

    void allow(const QString& shareId) {
        if (GetParam().approval == Approval::shell) {
            const ProgramRun unknown = tolvarinctl(alba_->home, {"shares", "allow", "999999"});
            EXPECT_EQ(unknown.status, 1);
            EXPECT_TRUE(unknown.err.contains("no share with id 999999"))
                << unknown.err.toStdString();
            const ProgramRun allow = tolvarinctl(alba_->home, {"shares", "allow", shareId});
            ASSERT_EQ(allow.status, 0) << allow.err.toStdString();
            EXPECT_TRUE(
                allow.out.contains(QRegularExpression(shareId + "\\s+outgoing\\s+allowed\\s+")))
                << allow.out.toStdString();
            return;
        }
        // Alba chooses "Allow" on the notification, once the notification service shows it.
        const auto allowed = [&] {
            core::testing::runEventsFor(300ms);
            return tolvarinctl(alba_->home, {"shares"})
                .out.contains(QRegularExpression(shareId + "\\s+outgoing\\s+allowed\\s+"));
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                notifications_->chooseAllow();
                return waitUntil(allowed, 2s);
            },
            60s))
            << alba_->tolvarin.standardError().toStdString();
    }

    const unsigned short port_ = core::testing::freeLoopbackPort();
    std::unique_ptr<core::testing::NotificationServer> notifications_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<RunningUser> alba_, bruno_;
};

TEST_P(SharingEndToEnd,
       AFolderSharedThroughDropboxOpensForTheOtherUserOnceAllowedAndClosesOnBlock) {
    const std::string plan = "the plan for Tuesday";
    const std::string agenda = "coffee, then the plan";
    writeFile(alba_->home.mountPath() / "Shared/plan.txt", plan);
    writeFile(alba_->home.mountPath() / "Shared/notes/agenda.txt", agenda);

    // Alba shares the folder in Dropbox: Dropbox marks it, and her client marks it too.
    const fs::path albasFolder = alba_->home.mountPath() / "Shared";
    const ProgramRun share = dropbox(alba_->home, {"share", qPath(albasFolder)});
    ASSERT_EQ(share.status, 0) << share.err.toStdString();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(albasFolder / ".tolvarin"); }, 60s))
        << alba_->tolvarin.standardError().toStdString();

    // Dropbox places Alba's folder, as stored, in Bruno's Dropbox folder; his client takes it
    // into his encrypted folder, where its files stay closed to him.
    const ProgramRun copy = dropbox(
        alba_->home, {"copy", qPath(albasFolder), qPath(bruno_->home.cloudFolder() / "Shared")});
    ASSERT_EQ(copy.status, 0) << copy.err.toStdString();
    const fs::path brunosPlan = bruno_->home.mountPath() / "Shared/plan.txt";
    const fs::path brunosAgenda = bruno_->home.mountPath() / "Shared/notes/agenda.txt";
    ASSERT_TRUE(waitUntil([&] {
        return fs::exists(brunosPlan) && !fs::exists(bruno_->home.cloudFolder() / "Shared");
    })) << bruno_->tolvarin.standardError().toStdString();
    EXPECT_EQ(readFile(bruno_->home.localRoot() / "Shared/plan.txt"),
              readFile(alba_->home.localRoot() / "Shared/plan.txt"));
    EXPECT_NE(readFile(brunosPlan), plan);

    // Bruno's client asks for Alba's key; Alba hears of it on the push channel long before her
    // next poll, or through a poll when the push channel is refused.
    QString shareId;
    if (!GetParam().pushRefused) {
        EXPECT_TRUE(waitUntil(
            [&] { return alba_->tolvarin.standardError().contains("requests access to"); }, 60s))
            << alba_->tolvarin.standardError().toStdString();
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            core::testing::runEventsFor(300ms);
            shareId = listedRequest();
            return !shareId.isEmpty();
        },
        60s))
        << tolvarinctl(alba_->home, {"shares"}).out.toStdString();
    EXPECT_FALSE(tolvarinctl(alba_->home, {"shares"}).out.contains(qPath(bruno_->home.path())))
        << "the request names the file inside the volume, not where Bruno keeps it";
    struct stat socket {};
    ASSERT_EQ(::stat((alba_->home.path() / "run/tolvarin-shares.sock").c_str(), &socket), 0);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    allow(shareId);
    EXPECT_TRUE(waitUntil([&] { return readFile(brunosPlan) == plan; }, 60s))
        << bruno_->tolvarin.standardError().toStdString();
    EXPECT_EQ(readFile(brunosAgenda), agenda);

    // Bruno's side shows Alba's key as allowed; only Alba may block it.
    const ProgramRun brunosList = tolvarinctl(bruno_->home, {"shares"});
    EXPECT_TRUE(brunosList.out.contains(
        QRegularExpression(shareId + "\\s+incoming\\s+allowed\\s+\\w+\\s+Alba")))
        << brunosList.out.toStdString();
    const ProgramRun notHis = tolvarinctl(bruno_->home, {"shares", "block", shareId});
    EXPECT_EQ(notHis.status, 1);
    EXPECT_TRUE(notHis.err.contains("only its owner")) << notHis.err.toStdString();

    const ProgramRun block = tolvarinctl(alba_->home, {"shares", "block", shareId});
    ASSERT_EQ(block.status, 0) << block.err.toStdString();
    EXPECT_TRUE(waitUntil([&] { return readFile(brunosPlan) != plan; }, 60s));

    // Each client explained sharing once, as it met the first shared folder.
    EXPECT_EQ(alba_->tolvarin.standardError().count("shared through Dropbox"), 1);
    EXPECT_EQ(bruno_->tolvarin.standardError().count("shared through Dropbox"), 1);

    // One request for the key, however many of Alba's files Bruno's client met.
    const std::string serviceLog = service_->log();
    std::size_t requests = 0;
    for (std::size_t at = serviceLog.find(" POST /shares "); at != std::string::npos;
         at = serviceLog.find(" POST /shares ", at + 1))
        ++requests;
    EXPECT_EQ(requests, 1u) << serviceLog;
    if (GetParam().pushRefused) {
        EXPECT_NE(serviceLog.find("GET /app/- 503"), std::string::npos) << serviceLog;
        EXPECT_EQ(serviceLog.find("GET /app/- 101"), std::string::npos) << serviceLog;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Approvals, SharingEndToEnd,
    ::testing::Values(SharingFlow{"AllowOnTheNotification", Approval::notificationAction, false},
                      SharingFlow{"AllowFromTheShell", Approval::shell, false},
                      SharingFlow{"PushRefusedSoPolling", Approval::shell, true}),
    [](const ::testing::TestParamInfo<SharingFlow>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvarin::app::testing
