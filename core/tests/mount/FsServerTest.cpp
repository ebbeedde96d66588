#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account/TestAccount.h"
#include "mount/MountFixture.h"
#include "mount/TVLFinderUtils.h"
#include "mount/TVLFsServer.h"
#include "store/TVLUserStore.h"

extern char** environ;

namespace tolvarin::core::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderSize = 512;

// A process that counts as Dropbox because it runs from ~/.dropbox-dist/ (a copy of sleep), and
// a watcher that records whether it was ever seen stopped.
class DropboxStandIn {
public:
    DropboxStandIn() {
        const fs::path program = fs::path(QDir::homePath().toStdString()) /
                                 ".dropbox-dist/dropbox-lnx.x86_64-1/stand-in";
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
        // On a failed spawn pid_ stays -1, so started() reports the failure and the destructor
        // sends no kill.
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
            pid_ = -1;
        // Polling every 5 ms catches a stop that may already be over by the time setupFilesystem
        // returns.
        watcher_ = std::thread([this] {
            while (!done_) {
                if (state() == 'T') seenStopped_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~DropboxStandIn() {
        done_ = true;
        watcher_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool seenStopped() const { return seenStopped_; }
    // The state letter of /proc/<pid>/stat: 'T' while stopped.
    char state() const {
        const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
        const auto end = stat.rfind(')');
        // The state letter follows ") " after the command name. Searching from the last ')' copes
        // with parentheses in the name, and a missing or short stat file answers '?'.
        return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
    }

private:
    pid_t pid_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<bool> seenStopped_{false};
    std::thread watcher_;
};

class FsServerTest : public MountFixture {
protected:
    void SetUp() override {
        MountFixture::SetUp();
        TestAccount::shared().fill(store);
        store.setFirstName(QStringLiteral("Alex"));
        store.setCloudFolderPath(qPath(cloudFolder));
    }
    // Unmounting in TearDown leaves no volume mounted for the next test, even when an assertion
    // ends this one early.
    void TearDown() override { server.unmount(); }

    bool isMounted() const { return TVLFinderUtils::mounts().contains(qPath(mountPath)); }

    TVLUserStore store{StoreLocations{qPath(dataFolder()), QStringLiteral("Tolvarin")}};
    TVLFinderUtils finder;
    TVLFsServer server{finder, store};
};

TEST_F(FsServerTest, FilesWrittenThroughTheVolumeAreStoredAtTheMountPathAfterUnmount) {
    // A file already at the mount path must survive mounting and be back after unmount.
    writeFile(mountPath / "existing.txt", "");
    Error error;
    ASSERT_TRUE(server.setupFilesystem(qPath(mountPath), qPath(cloudFolder), &error))
        << error.description().toStdString();
    ASSERT_TRUE(isMounted());
    EXPECT_EQ(server.mountPoint(), qPath(mountPath));
    EXPECT_EQ(server.rootPath(), qPath(localRoot()));

    const std::string plain = "the plan for Tuesday";
    writeFile(mountPath / "notes/plan.txt", plain);
    EXPECT_EQ(readFile(mountPath / "notes/plan.txt"), plain);
    const std::string stored = readFile(localRoot() / "notes/plan.txt");
    EXPECT_EQ(stored.size(), kHeaderSize + plain.size());
    // Finding no copy of the plaintext in the stored file shows it is not kept in the clear.
    EXPECT_EQ(stored.find(plain), std::string::npos);

    ASSERT_TRUE(server.unmount());
    EXPECT_FALSE(isMounted());
    EXPECT_FALSE(server.mountPoint());
    EXPECT_EQ(readFile(mountPath / "notes/plan.txt"), stored);
    EXPECT_TRUE(fs::exists(mountPath / "existing.txt"));
    EXPECT_FALSE(fs::exists(localRoot()));

    // Mounted again, the stored file opens with the same account's keys.
    ASSERT_TRUE(server.setupFilesystem(qPath(mountPath), qPath(cloudFolder), &error));
    EXPECT_EQ(readFile(mountPath / "notes/plan.txt"), plain);
}

TEST_F(FsServerTest, DropboxIsStoppedWhileFoldersMoveAndContinuedAfterwards) {
    struct Case {
        const char* name;
        bool withKeys;
    };
    for (const Case& mountCase : {Case{"mount succeeds", true}, Case{"mount fails", false}}) {
        SCOPED_TRACE(mountCase.name);
        // gtest calls SetUp only once per test, so each case resets the folders itself.
        SetUp();
        // With a wrong password the account's keys can't be used, so this case's mount fails.
        if (!mountCase.withKeys) store.setPassword(QStringLiteral("wrong password"));
        writeFile(mountPath / "kept.txt", "stored bytes");
        DropboxStandIn dropbox;
        ASSERT_TRUE(dropbox.started());

        Error error;
        EXPECT_EQ(server.setupFilesystem(qPath(mountPath), qPath(cloudFolder), &error),
                  mountCase.withKeys);
        // On both outcomes Dropbox was stopped at some point and runs again once setupFilesystem
        // returns.
        EXPECT_TRUE(dropbox.seenStopped());
        EXPECT_NE(dropbox.state(), 'T');
        EXPECT_EQ(isMounted(), mountCase.withKeys);
        if (!mountCase.withKeys) {
            EXPECT_EQ(error.message, QStringLiteral("Failed to mount the encrypted folder"));
            EXPECT_EQ(readFile(mountPath / "kept.txt"), "stored bytes");
            // A failed mount puts the stored files back and leaves no root behind.
            EXPECT_FALSE(fs::exists(localRoot()));
        }
        EXPECT_TRUE(server.unmount());
        EXPECT_NE(dropbox.state(), 'T');
    }
}

}  // namespace
}  // namespace tolvarin::core::testing
