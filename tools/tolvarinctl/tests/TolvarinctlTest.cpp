/*
 * Runs the built tolvarinctl binary as a child process and checks its exit status, standard output
 * and standard error lines. Tolvarinctl gives each tool instance a temporary HOME of its own, so
 * stores from different instances never mix; two instances stand for two computers. ToolRun
 * collects one finished run. TolvarinctlWithService starts a ServiceProcess with one user for the
 * sign-in, status, offline and recovery tests. The termination test uses a RecordingHttpServer
 * that never answers the session request.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "ServiceDatabase.h"
#include "ServiceProcess.h"
#include "support/EventLoop.h"
#include "support/RecordingHttpServer.h"

namespace tolvarin::app {
namespace {

using core::testing::runEventsUntil;
using service::testing::ServiceProcess;

// status is the exit code, or -1 when the process did not exit normally. errLines holds only the
// non-empty standard error lines, so the tests can demand exactly one line.
struct ToolRun {
    int status = -1;
    QString out;
    QStringList errLines;
};

// tolvarinctl in a sandbox HOME of its own; the real HOME is never touched.
class Tolvarinctl {
public:
    // With the XDG variables removed, data paths fall back to HOME-based defaults inside the
    // temporary directory. XDG_RUNTIME_DIR points there too, so the runtime files of the real
    // session are not seen.
    Tolvarinctl() {
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
            environment_.remove(QLatin1String(variable));
        }
        environment_.insert("HOME", home_.path());
        environment_.insert("XDG_RUNTIME_DIR", home_.path());
    }

    // Follows from HOME alone, because XDG_DATA_HOME was removed; the XDG default data folder is
    // $HOME/.local/share.
    QString storePath() const { return home_.path() + "/.local/share/Tolvarin/tolvarin.json"; }

    // Starts the tool with the input on standard input; the caller waits.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QByteArray& input) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment_);
        process->start(TOLVARINCTL_BINARY, arguments);
        process->waitForStarted();
        process->write(input);
        // Closing the write channel gives the tool end of input, so a prompt that wants more lines
        // than were supplied ends instead of waiting.
        process->closeWriteChannel();
        return process;
    }

    ToolRun run(const QStringList& arguments, const QByteArray& input = {}) {
        auto process = start(arguments, input);
        runEventsUntil([&] { return process->state() == QProcess::NotRunning; },
                       std::chrono::seconds(60));
        // A crashed or signalled child maps to -1, so it cannot pass as a real exit code.
        return {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                QString::fromUtf8(process->readAllStandardOutput()),
                QString::fromUtf8(process->readAllStandardError()).split('\n', Qt::SkipEmptyParts)};
    }

private:
    QTemporaryDir home_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
};

QString serverArgument(const ServiceProcess& service) {
    // The test service listens on loopback; the URL is what the tool takes as --server.
    return QStringLiteral("http://127.0.0.1:%1").arg(service.port());
}

TEST(Tolvarinctl, BadUsageExitsWith2) {
    Tolvarinctl tool;
    // Each list must fail with status 2 and the usage text. Examples: login without --email,
    // status with a login word or an option it does not take, and shares block with two ids.
    for (const QStringList& arguments :
         {QStringList{}, QStringList{"frobnicate"}, QStringList{"login"},
          QStringList{"login", "--email"},
          QStringList{"login", "--email", "a@b", "--password", "x"},
          QStringList{"status", "--email", "a@b"}, QStringList{"status", "login"},
          QStringList{"shares", "allow"}, QStringList{"shares", "frobnicate", "1"},
          QStringList{"shares", "block", "1", "2"}, QStringList{"shares", "--email", "a@b"}}) {
        ToolRun run = tool.run(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.errLines.join('\n').contains("usage: tolvarinctl"));
    }
}

TEST(Tolvarinctl, ShareCommandsWithoutARunningTolvarinFailWithOneLine) {
    Tolvarinctl tool;
    for (const QStringList& arguments : {QStringList{"shares"}, QStringList{"shares", "allow", "3"},
                                         QStringList{"shares", "block", "3"}}) {
        // The sandbox runtime folder holds no running instance, so each share command exits with
        // status 1 and a single error line.
        ToolRun run = tool.run(arguments);
        EXPECT_EQ(run.status, 1) << arguments.join(' ').toStdString();
        ASSERT_EQ(run.errLines.size(), 1);
        EXPECT_TRUE(run.errLines[0].contains("no running tolvarin"))
            << run.errLines[0].toStdString();
    }
}

TEST(Tolvarinctl, StatusWithoutAnAccountFailsWithOneLine) {
    Tolvarinctl tool;
    // A fresh HOME has no stored account, so status points the user to the login command.
    ToolRun run = tool.run({"status"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines.size(), 1);
    EXPECT_TRUE(run.errLines[0].contains("tolvarinctl login")) << run.errLines[0].toStdString();
}

TEST(Tolvarinctl, AnUnreachableServiceWithoutLocalAccountFailsWithOneLine) {
    Tolvarinctl tool;
    // Port 1 on loopback is used as a server that cannot be reached. The sandbox has no local
    // store to fall back on, so login must fail.
    ToolRun run = tool.run({"login", "--email", "a@example.org", "--server", "http://127.0.0.1:1"},
                           "secret\n");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines.size(), 1) << run.errLines.join('\n').toStdString();
    EXPECT_TRUE(run.errLines[0].contains("cannot be reached")) << run.errLines[0].toStdString();
}

class TolvarinctlWithService : public ::testing::Test {
protected:
    // Every test in this fixture signs in as this one user; addUser returns 0 on success.
    void SetUp() override { ASSERT_EQ(service_.addUser(kEmail, "Alba", "correct horse"), 0); }

    ToolRun login(const QByteArray& password) {
        // The password is fed as one line on standard input, as if typed at the prompt.
        return tool_.run({"login", "--email", kEmail, "--server", serverArgument(service_)},
                         password + "\n");
    }

    static constexpr const char* kEmail = "alba@example.org";
    ServiceProcess service_;
    Tolvarinctl tool_;
};

TEST_F(TolvarinctlWithService, FirstLoginShowsTheRecoveryCodeOnceAndStatusShowsNoSecrets) {
    ToolRun first = login("correct horse");
    ASSERT_EQ(first.status, 0) << first.errLines.join('\n').toStdString();
    // MultilineOption lets ^ and $ match at each line, so the code must sit alone on its own line
    // and be 24 non-blank characters long.
    static const QRegularExpression code("^Recovery code: (\\S{24})$",
                                         QRegularExpression::MultilineOption);
    EXPECT_TRUE(code.match(first.out).hasMatch()) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("Signed in as alba@example.org (online)."));

    ToolRun status = tool_.run({"status"});
    ASSERT_EQ(status.status, 0);
    EXPECT_TRUE(status.out.contains("email: alba@example.org\n"));
    EXPECT_TRUE(status.out.contains("first name: Alba\n"));
    EXPECT_TRUE(status.out.contains("keys present: yes\n"));
    QFile file(tool_.storePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    // Each stored secret must be absent from the status output. Empty values are skipped, because
    // every text contains the empty string.
    for (const char* secret : {"wrapped_ak", "wrapped_pk", "keyblob", "key_salt", "reset_pk"}) {
        const QString value = stored[secret].toString();
        if (!value.isEmpty()) EXPECT_FALSE(status.out.contains(value)) << secret;
    }

    // The store from the first login already exists, so the second login must not print the
    // recovery code again.
    ToolRun second = login("correct horse");
    EXPECT_EQ(second.status, 0);
    EXPECT_FALSE(second.out.contains("Recovery code"));
}

TEST_F(TolvarinctlWithService, AWrongPasswordFailsWithOneLine) {
    ASSERT_EQ(login("correct horse").status, 0);
    ToolRun run = login("wrong horse");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines.size(), 1);
    EXPECT_TRUE(run.errLines[0].contains("wrong e-mail address or password"));
    // On failure standard output must stay empty, with the one error line on standard error.
    EXPECT_TRUE(run.out.isEmpty())
        << "the key library's diagnostics stay off the answers: " << run.out.toStdString();
}

TEST_F(TolvarinctlWithService, WithTheServiceStoppedTheLocalStoreSignsInOffline) {
    ASSERT_EQ(login("correct horse").status, 0);
    // With the service stopped, only the store from the earlier login can let this login through.
    service_.stop();
    ToolRun run = login("correct horse");
    EXPECT_EQ(run.status, 0) << run.errLines.join('\n').toStdString();
    EXPECT_TRUE(run.out.contains("(offline)"));
}

// A computer whose store has no reset wrapping yet cannot repair the keys after the password
// was changed elsewhere; the recovery code can.
TEST_F(TolvarinctlWithService, APasswordChangedElsewhereNeedsTheRecoveryCodeOnAnotherComputer) {
    ToolRun first = login("correct horse");
    ASSERT_EQ(first.status, 0);
    static const QRegularExpression codeLine("Recovery code: (\\S{24})");
    const QString code = codeLine.match(first.out).captured(1);
    ASSERT_EQ(code.size(), 24);
    // The password is changed straight in the service database; no tool runs, so no store learns
    // of the change.
    core::testing::ServiceDatabase(service_.database()).changePassword(kEmail, "new horse");

    // A second sandbox with an empty HOME stands for another computer.
    Tolvarinctl otherComputer;
    const QStringList server{"--email", kEmail, "--server", serverArgument(service_)};
    ToolRun refused = otherComputer.run(QStringList{"login"} + server, "new horse\n");
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.errLines.size(), 1);
    EXPECT_TRUE(refused.errLines[0].contains("tolvarinctl recover --email alba@example.org"))
        << refused.errLines[0].toStdString();

    QString spaced;
    // Splits the 24-character code into six groups of four, each followed by a space, so recover
    // is checked against spaced input.
    for (int i = 0; i < code.size(); i += 4)
        spaced += code.mid(i, 4) + ' ';
    ToolRun recovered =
        otherComputer.run(QStringList{"recover"} + server, spaced.toUtf8() + "\nnew horse\n");
    EXPECT_EQ(recovered.status, 0) << recovered.errLines.join('\n').toStdString();
    EXPECT_TRUE(recovered.out.contains("Recovered the keys"));

    // After recovery, the other computer signs in with the new password without further help.
    EXPECT_EQ(otherComputer.run(QStringList{"login"} + server, "new horse\n").status, 0);
}

TEST(Tolvarinctl, TerminationWhileWaitingForTheServiceEndsCleanly) {
    core::testing::RecordingHttpServer server;
    // hold leaves requests to this path unanswered, so the tool is stuck waiting for the service.
    server.hold("/sessions/new");
    Tolvarinctl tool;
    auto process =
        tool.start({"login", "--email", "a@example.org", "--server", server.baseUrl()}, "secret\n");
    // SIGTERM is sent only once the request has arrived, so the signal lands while the tool is
    // waiting.
    ASSERT_TRUE(runEventsUntil([&] { return !server.requests().isEmpty(); }));
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(runEventsUntil([&] { return process->state() == QProcess::NotRunning; }));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    // A normal exit with status 1, "interrupted" on standard error and no store file means the
    // signal was handled and nothing was half-written.
    EXPECT_EQ(process->exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process->readAllStandardError()).contains("interrupted"));
    EXPECT_FALSE(QFile::exists(tool.storePath()));
}

}  // namespace
}  // namespace tolvarin::app
