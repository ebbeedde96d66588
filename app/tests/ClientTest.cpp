/*
 * End-to-end tests that run the tolvarin binary against a real service on loopback, each in its
 * own ClientHome. They check the mounted folder, the stored ciphertext under localRoot, and what
 * is left in the Dropbox folder after a stop. Each fixture test first clears the keychain password
 * and adds one user. startSignedIn feeds the password on standard input and waits for both the
 * mount and the login log line. The last test runs the binary with no service to check start-up
 * failures.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "ClientHome.h"
#include "ServiceDatabase.h"
#include "ServiceProcess.h"
#include "TolvarinProcess.h"
#include "store/TVLCachedCredentials.h"

namespace tolvarin::app::testing {
namespace {

namespace fs = std::filesystem;
using service::testing::ServiceProcess;

// A stored file is this many bytes plus its plaintext: the 14-byte "kept as it was" stores as 526
// bytes.
constexpr std::size_t kHeaderSize = 512;
constexpr const char* kEmail = "alba@example.org";
constexpr const char* kPassword = "correct horse";

// Stored files of a folder: each regular file's relative path and size.
std::map<std::string, std::uintmax_t> storedSizes(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> sizes;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            sizes[fs::relative(entry.path(), folder).string()] = entry.file_size();
    return sizes;
}

// The size of a file, 0 while it cannot be read (the watcher replaces files as it encrypts).
std::uintmax_t sizeOf(const fs::path& path) {
    // The error form makes a file that is being replaced read as 0 instead of throwing, so
    // waitUntil keeps polling.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// A user of a real tolvarin-service on loopback with a client home of their own; the keychain
// of the test's D-Bus session starts empty.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears any password an earlier test saved in the shared keychain, so a sign-in here
        // never comes from the keychain by accident.
        core::TVLCachedCredentials().deleteKeychainPassword();
        // A nonzero status stops the test before any client starts.
        ASSERT_EQ(service_.addUser(kEmail, "Alba", kPassword), 0);
    }

    QStringList serviceArguments() const {
        return {"-servername", "http://127.0.0.1", "-port", QString::number(service_.port())};
    }
    QStringList signInArguments() const {
        // --password-stdin makes the client read the password from the input that TolvarinProcess
        // writes, which startSignedIn gives followed by a newline.
        return QStringList{"-username", kEmail, "--password-stdin"} + serviceArguments();
    }
    // Mounted, and the password saved in the keychain.
    bool signedIn(TolvarinProcess& tolvarin) const {
        // Needs both the mount and the log line, so a mount without a finished login does not
        // count.
        return isMounted(home_.mountPath()) &&
               tolvarin.standardError().contains("Successfully logged in user");
    }
    std::unique_ptr<TolvarinProcess> startSignedIn() {
        auto tolvarin = std::make_unique<TolvarinProcess>(home_, signInArguments(),
                                                          QByteArray(kPassword) + "\n");
        // Also stops waiting once the process exits, so a failed sign-in shows its standard error
        // at once; EXPECT rather than ASSERT still hands the process back.
        EXPECT_TRUE(waitUntil([&] { return signedIn(*tolvarin) || !tolvarin->running(); }))
            << tolvarin->standardError().toStdString();
        return tolvarin;
    }

    ServiceProcess service_;
    ClientHome home_;
};

TEST_F(ClientTest, SignInMountsAndStoppingPutsTheStoredFilesBackForTheNextStart) {
    // A plain file in the encrypted folder before the first start is found by the watcher's
    // first scan and encrypted in place.
    const std::string existing = "kept as it was";
    // Written before any client starts, straight into the plain folder inside Dropbox that later
    // becomes the mount point.
    writeFile(home_.mountPath() / "existing.txt", existing);
    auto first = startSignedIn();
    ASSERT_TRUE(isMounted(home_.mountPath()));
    ASSERT_TRUE(waitUntil([&] {
        // Done once the watcher's first scan has encrypted the file, which makes its stored size
        // 512 + 14 = 526.
        return sizeOf(home_.localRoot() / "existing.txt") == kHeaderSize + existing.size();
    })) << first->standardError().toStdString();
    EXPECT_EQ(readFile(home_.mountPath() / "existing.txt"), existing);
    // Kept to compare with what the stop leaves in the Dropbox folder.
    const std::string existingStored = readFile(home_.localRoot() / "existing.txt");

    const std::string plain = "the plan for Tuesday";
    // Creates notes/ through the mount too, so folders also pass through the volume.
    writeFile(home_.mountPath() / "notes/plan.txt", plain);
    EXPECT_EQ(readFile(home_.mountPath() / "notes/plan.txt"), plain);
    const std::string stored = readFile(home_.localRoot() / "notes/plan.txt");
    EXPECT_EQ(stored.size(), kHeaderSize + plain.size());
    EXPECT_EQ(stored.find(plain), std::string::npos);

    first->terminate();
    EXPECT_EQ(first->waitForExit(), 0) << first->standardError().toStdString();
    EXPECT_FALSE(isMounted(home_.mountPath()));
    EXPECT_FALSE(fs::exists(home_.path() / "run/tolvarin-shares.sock"));
    // After the stop, the mount point holds exactly the ciphertext that was under localRoot, and
    // the local copy is gone.
    EXPECT_EQ(readFile(home_.mountPath() / "notes/plan.txt"), stored);
    EXPECT_EQ(readFile(home_.mountPath() / "existing.txt"), existingStored);
    EXPECT_FALSE(fs::exists(home_.localRoot()));

    // The new account's recovery code: printed once and kept in a file only the user reads.
    static const QRegularExpression codeLine("Your Tolvarin recovery code is: (\\S+)");
    const QString out = first->standardOutput();
    const QString code = codeLine.match(out).captured(1);
    // The code is one run of 24 non-space characters, shown once on standard output and never on
    // standard error.
    EXPECT_EQ(code.size(), 24) << out.toStdString();
    EXPECT_EQ(out.count(code), 1);
    EXPECT_FALSE(first->standardError().contains(code));
    struct stat status {};
    ASSERT_EQ(::stat((home_.path() / "recoverycode.txt").c_str(), &status), 0);
    // Only the permission bits are compared: the owner reads and writes, and nobody else has
    // access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(home_.path() / "recoverycode.txt"), code.toStdString());

    // Started again without credentials, it signs in from the keychain and opens the file.
    TolvarinProcess second(home_, serviceArguments());
    // There is no -username and no password input, so signing in can only come from the keychain
    // entry saved by the first run.
    ASSERT_TRUE(waitUntil([&] { return signedIn(second) || !second.running(); }))
        << second.standardError().toStdString();
    EXPECT_EQ(readFile(home_.mountPath() / "notes/plan.txt"), plain);
    EXPECT_EQ(readFile(home_.mountPath() / "existing.txt"), existing);
    second.terminate();
    EXPECT_EQ(second.waitForExit(), 0);
    // The recovery code is shown only on the first run.
    EXPECT_FALSE(second.standardOutput().contains("recovery code"));
    // The stored bytes match the first run's, so mounting again did not re-encrypt the file.
    EXPECT_EQ(readFile(home_.mountPath() / "notes/plan.txt"), stored);
}

TEST_F(ClientTest, ASecondCopyQuitsAndLeavesTheRunningOneAlone) {
    auto first = startSignedIn();
    ASSERT_TRUE(isMounted(home_.mountPath()));

    TolvarinProcess second(home_, serviceArguments());
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_TRUE(second.standardError().contains("Another copy of Tolvarin is already running."))
        << second.standardError().toStdString();

    EXPECT_TRUE(first->running());
    EXPECT_TRUE(isMounted(home_.mountPath()));
    // A fresh write and read through the mount shows that the first copy's volume still serves
    // after the second copy quit.
    writeFile(home_.mountPath() / "after.txt", "still served");
    EXPECT_EQ(readFile(home_.mountPath() / "after.txt"), "still served");
}

TEST_F(ClientTest, KillingTheWorkingCopyRestoresTheFolderAndStartsItAgain) {
    auto tolvarin = startSignedIn();
    ASSERT_TRUE(isMounted(home_.mountPath()));
    writeFile(home_.mountPath() / "closed.txt", "written and closed");
    // Both are opened before the kill: one file already closed and now held for reading, one still
    // open for writing.
    const int reading = ::open((home_.mountPath() / "closed.txt").c_str(), O_RDONLY);
    const int writing = ::open((home_.mountPath() / "open.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(reading, 0);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::write(writing, "written, still open", 19), 19);
    // What a program has synced survives the crash; the file stays open across it.
    ASSERT_EQ(::fsync(writing), 0);

    const pid_t workingCopy = tolvarin->workingCopy();
    ASSERT_GT(workingCopy, 0);
    // SIGKILL gives the working copy no chance to unmount or clean up.
    ASSERT_EQ(::kill(workingCopy, SIGKILL), 0);
    // The wait succeeds once a different working-copy pid is reported and the folder is mounted
    // again, or once the whole process has ended.
    ASSERT_TRUE(waitUntil([&] {
        const pid_t now = tolvarin->workingCopy();
        return (now > 0 && now != workingCopy && isMounted(home_.mountPath())) ||
               !tolvarin->running();
    })) << tolvarin->standardError().toStdString();
    ::close(reading);
    ::close(writing);
    EXPECT_TRUE(
        tolvarin->standardError().contains("Restored mount point after Tolvarin stopped working"));

    EXPECT_EQ(readFile(home_.mountPath() / "closed.txt"), "written and closed")
        << tolvarin->standardError().toStdString();
    EXPECT_EQ(readFile(home_.mountPath() / "open.txt"), "written, still open");
    // No conflict copies may appear in the Dropbox folder after the restart.
    for (const auto& entry : fs::directory_iterator(home_.cloudFolder()))
        EXPECT_EQ(entry.path().filename().string().find(".conflict."), std::string::npos);

    tolvarin->terminate();
    EXPECT_EQ(tolvarin->waitForExit(), 0);
    const auto sizes = storedSizes(home_.mountPath());
    // 18 and 19 are the plaintext lengths, so the stored sizes are 512 + 18 = 530 and 512 + 19 =
    // 531.
    EXPECT_EQ(sizes.at("closed.txt"), kHeaderSize + 18);
    EXPECT_EQ(sizes.at("open.txt"), kHeaderSize + 19);
    EXPECT_FALSE(fs::exists(home_.localRoot()));
}

TEST_F(ClientTest, AfterAPasswordChangeElsewhereTheRecoveryCodeOpensTheKeysOnAnotherComputer) {
    auto first = startSignedIn();
    first->terminate();
    ASSERT_EQ(first->waitForExit(), 0);
    static const QRegularExpression codeLine("Your Tolvarin recovery code is: (\\S+)");
    const QString code = codeLine.match(first->standardOutput()).captured(1);
    ASSERT_EQ(code.size(), 24);
    // The password is changed straight in the service's database, not through a client.
    core::testing::ServiceDatabase(service_.database()).changePassword(kEmail, "new horse");

    ClientHome otherComputer;
    const auto start = [&](const QString& recoveryCode) {
        return std::make_unique<TolvarinProcess>(
            otherComputer,
            QStringList{"-username", kEmail, "--password-stdin", "-recoverycode", recoveryCode} +
                serviceArguments(),
            "new horse\n");
    };
    // A code with its first four characters replaced must be refused with status 1.
    auto wrongCode = start(QString(code).replace(0, 4, "ABCD"));
    EXPECT_EQ(wrongCode->waitForExit(), 1);
    EXPECT_TRUE(
        wrongCode->standardError().contains("Unable to do the recovery.  Please check your code"))
        << wrongCode->standardError().toStdString();

    auto rightCode = start(code);
    EXPECT_TRUE(waitUntil([&] {
        return (isMounted(otherComputer.mountPath()) &&
                rightCode->standardError().contains("Successfully logged in user")) ||
               !rightCode->running();
    })) << rightCode->standardError().toStdString();
    EXPECT_TRUE(
        rightCode->standardError().contains("Disaster recovery was successful.  Logging in user"));
    writeFile(otherComputer.mountPath() / "after recovery.txt", "readable again");
    EXPECT_EQ(readFile(otherComputer.mountPath() / "after recovery.txt"), "readable again");
}

TEST_F(ClientTest, APlainFileCopiedIntoTheRootFolderIsEncryptedInPlaceUntilCtrlCStopsTheClient) {
    auto tolvarin = startSignedIn();
    const std::string plain = "copied past the volume";
    // Written straight into the local store under localRoot, past the mounted volume.
    const fs::path stored = home_.localRoot() / "copied/notes.txt";
    writeFile(stored, plain);
    // The watcher encrypts the file in place; it is done once the size is 512 + 22 = 534.
    ASSERT_TRUE(waitUntil([&] { return sizeOf(stored) == kHeaderSize + plain.size(); }))
        << tolvarin->standardError().toStdString();
    EXPECT_EQ(readFile(stored).find(plain), std::string::npos);
    EXPECT_EQ(readFile(home_.mountPath() / "copied/notes.txt"), plain);

    // Ctrl-C on a terminal interrupts the watchdog and the working copy alike.
    const pid_t workingCopy = tolvarin->workingCopy();
    ASSERT_GT(workingCopy, 0);
    ::kill(workingCopy, SIGINT);
    ::kill(tolvarin->pid(), SIGINT);
    EXPECT_EQ(tolvarin->waitForExit(), 0) << tolvarin->standardError().toStdString();
    EXPECT_FALSE(isMounted(home_.mountPath()));
    // After the stop, the Dropbox folder holds the encrypted form, 534 bytes.
    EXPECT_EQ(readFile(home_.mountPath() / "copied/notes.txt").size(), kHeaderSize + plain.size());
}

TEST_F(ClientTest, MovingTheDropboxFolderAwayLocksAndPutsTheStoredFilesBackInIt) {
    auto tolvarin = startSignedIn();
    writeFile(home_.mountPath() / "plan.txt", "the plan");
    // Read through localRoot right after the write; these are the ciphertext bytes later expected
    // back in the moved folder.
    const std::string stored = readFile(home_.localRoot() / "plan.txt");

    const fs::path moved = home_.path() / "Dropbox moved";
    // The Dropbox folder is renamed away while mounted; with no terminal attached, the client is
    // expected to lock and exit with status 1.
    fs::rename(home_.cloudFolder(), moved);
    // Locked, with nobody at a terminal to sign in again.
    EXPECT_EQ(tolvarin->waitForExit(), 1) << tolvarin->standardError().toStdString();
    EXPECT_TRUE(tolvarin->standardError().contains("is gone; locking"));
    EXPECT_FALSE(isMounted(moved / "Tolvarin"));
    EXPECT_EQ(readFile(moved / "Tolvarin/plan.txt"), stored);
    EXPECT_FALSE(fs::exists(home_.localRoot()));
    QString username, password;
    // False means that locking also removed the saved credentials from the keychain.
    EXPECT_FALSE(core::TVLCachedCredentials().getCachedCredsUsername(username, password));
}

TEST_F(ClientTest, AWrongPasswordWithoutATerminalEndsWithTheMessage) {
    // Standard input is not a terminal here, so after the wrong password the client cannot ask
    // again and must end.
    TolvarinProcess tolvarin(home_, signInArguments(), "wrong horse\n");
    EXPECT_EQ(tolvarin.waitForExit(), 1);
    EXPECT_TRUE(
        tolvarin.standardError().contains("Logon failed.  Please check username and password"))
        << tolvarin.standardError().toStdString();
    EXPECT_FALSE(isMounted(home_.mountPath()));
}

// Runs that end at once, with no service.
TEST(Tolvarin, EndsWithAClearMessageWhenItCannotStart) {
    struct Case {
        const char* name;
        QStringList arguments;
        QString path;  // PATH for the run; empty keeps the test's
        int status;
        const char* says;
    };
    // Usage errors end with status 2 and start-up failures with 1. A PATH of /nonexistent leaves
    // fusermount3 unfindable, and "-force YES" with no terminal and no --password-stdin leaves
    // nobody to ask.
    const Case cases[] = {
        {"help", {"--help"}, {}, 0, "--password-stdin"},
        {"bad usage", {"--frobnicate"}, {}, 2, "usage: tolvarin"},
        {"option without value", {"-username"}, {}, 2, "-username needs a value"},
        {"no fusermount3", {}, "/nonexistent", 1, "apt-get install fuse3"},
        {"nobody to ask", {"-force", "YES"}, {}, 1, "--password-stdin"},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.name);
        // A fresh home for each case, so the runs share no files.
        ClientHome home;
        QProcess process;
        QProcessEnvironment environment = home.environment();
        if (!run.path.isEmpty()) environment.insert("PATH", run.path);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TOLVARIN_BINARY), run.arguments);
        // Closing input at once means any question the binary asks reads end of input.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), run.status);
        // Both streams are joined, since the help goes to standard output and the errors go to
        // standard error.
        const QString output = QString::fromUtf8(process.readAllStandardOutput()) +
                               QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(output.contains(run.says)) << output.toStdString();
    }
}

}  // namespace
}  // namespace tolvarin::app::testing
