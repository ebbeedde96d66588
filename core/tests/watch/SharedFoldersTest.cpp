/*
 * Exercises how the watcher takes in folders that arrive in the Dropbox folder, and how it reacts
 * when a folder is shared from the volume or the Dropbox folder goes away. Each test drives the
 * watcher from WatcherFixture by writing files and renaming folders on disk. It then polls the
 * stored tree under the local root and the hooks to see the outcome.
 */
#include <QJsonValue>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>

#include "support/EventLoop.h"
#include "watch/WatcherFixture.h"

namespace tolvarin::core::testing {
namespace {

namespace fs = std::filesystem;

// Where the share key id sits in a stored file's header.
constexpr std::size_t kShareKeyIdOffset = 300;

class SharedFoldersTest : public WatcherFixture {
protected:
    void SetUp() override {
        WatcherFixture::SetUp();
        // Records each share-key request as one line of key id, user id and path, then returns at
        // once with an empty JSON value. The hook may be called off the test thread, so it takes
        // the mutex.
        hooks.requestShare = [this](const QString& shekId, const QString& userId,
                                    const QString& path) {
            std::lock_guard lock(mutex);
            requests << shekId + QLatin1Char(' ') + userId + QLatin1Char(' ') + path;
            return Signal<QJsonValue>::just(QJsonValue());
        };
    }

    // Returns a copy taken under the lock, so tests can poll it while recording goes on.
    QStringList recordedRequests() {
        std::lock_guard lock(mutex);
        return requests;
    }

    // A file of this volume whose header names another user's share key instead.
    std::string storedUnderForeignShareKey(const std::string& contents) {
        // Writing through the mounted volume makes the file system write a stored copy, with its
        // header, under the local root. The test reads those bytes back and removes the visible
        // scratch file.
        writeFile(shown("scratch"), contents);
        std::string bytes = readFile(stored("scratch"));
        fs::remove(shown("scratch"));
        const char foreignKeyId[16] = {0x5e, 0x11, 0x0d, 0x2a, 0x7b, 0x44, 0x4c, 0x09,
                                       0x1f, 0x33, 0x6a, 0x5d, 0x70, 0x08, 0x21, 0x19};
        // Overwrites the header's key id in place with the same number of bytes, so the rest of
        // the stored file is unchanged.
        bytes.replace(kShareKeyIdOffset, sizeof foreignKeyId, foreignKeyId, sizeof foreignKeyId);
        return bytes;
    }

    std::mutex mutex;  // guards requests
    QStringList requests;
};

TEST_F(SharedFoldersTest, AFolderSharedByAnotherUserMovesIntoTheVolumeAndItsKeyIsRequestedOnce) {
    mount();
    startWatcher();
    // Dropbox assembles a shared folder elsewhere and then moves it into place, markers
    // included.
    const fs::path staging = home() / "dropbox staging/Plans from Sam";
    writeFile(staging / ".dropbox", "");
    writeFile(staging / ".tolvarin", "");
    writeFile(staging / "monday.txt", storedUnderForeignShareKey("monday"));
    writeFile(staging / "week/tuesday.txt", storedUnderForeignShareKey("tuesday"));
    // One rename brings the finished folder, markers and all, into the Dropbox folder at once.
    fs::rename(staging, cloudFolder / "Plans from Sam");

    ASSERT_TRUE(waitUntil([&] { return fs::exists(stored("Plans from Sam/week/tuesday.txt")); },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(cloudFolder / "Plans from Sam"));
    EXPECT_TRUE(fs::exists(shown("Plans from Sam/monday.txt")));
    ASSERT_TRUE(waitUntil([&] { return !recordedRequests().isEmpty(); }, std::chrono::seconds(30)));
    // Draining the queue and running events a little longer gives a duplicate request time to
    // appear. Both files carry the same foreign key, yet only one request may be made.
    ASSERT_TRUE(waitForWatcherQueue());
    runEventsFor(std::chrono::milliseconds(100));

    const QStringList made = recordedRequests();
    ASSERT_EQ(made.size(), 1) << made.join(QLatin1Char('\n')).toStdString();
    // The request must name the foreign key id, the signed-in user's id and the stored folder's
    // path, in that order.
    const QString expectedStart = QStringLiteral("5e110d2a-7b44-4c09-1f33-6a5d70082119 ") +
                                  *store.userid() + QLatin1Char(' ') +
                                  qPath(stored("Plans from Sam"));
    EXPECT_TRUE(made.first().startsWith(expectedStart)) << made.first().toStdString();
    EXPECT_EQ(watcher->requestedSheks(),
              QStringList{QStringLiteral("5e110d2a-7b44-4c09-1f33-6a5d70082119")});
}

TEST_F(SharedFoldersTest, FoldersAreTakenInOnlyWithBothMarkersAndIntoTheSubfolderVolume) {
    struct Case {
        const char* name;
        bool dropboxMarker, tolvarinMarker;
        const char* effectiveMountPoint;
        bool movedIn;
    };
    const Case cases[] = {
        {"both markers", true, true, "subfolder", true},
        {"only Dropbox's marker", true, false, "subfolder", false},
        {"only ours", false, true, "subfolder", false},
        {"volume not in a subfolder", true, true, "", false},
    };
    mount();
    for (const Case& folderCase : cases) {
        SCOPED_TRACE(folderCase.name);
        // An empty effective mount point stands for a volume not kept in a subfolder. Each case
        // starts its own watcher after this is set.
        store.setEffectiveMountPoint(QString::fromLatin1(folderCase.effectiveMountPoint));
        startWatcher();
        const fs::path arriving = cloudFolder / folderCase.name;
        if (folderCase.dropboxMarker) writeFile(arriving / ".dropbox", "");
        if (folderCase.tolvarinMarker) writeFile(arriving / ".tolvarin", "");
        writeFile(arriving / "note.txt", "shared");
        // Cases that must not be taken in get only a second, since their wait is expected to run
        // out.
        EXPECT_TRUE(waitUntil([&] { return fs::exists(stored(folderCase.name)); },
                              std::chrono::seconds(folderCase.movedIn ? 30 : 1)) ==
                    folderCase.movedIn);
        EXPECT_NE(fs::exists(arriving), folderCase.movedIn);
        watcher.reset();
    }
}

TEST_F(SharedFoldersTest, AFolderStillArrivingIsMovedInWhole) {
    mount();
    startWatcher();
    const fs::path arriving = cloudFolder / "Slow Share";
    writeFile(arriving / ".dropbox", "");
    writeFile(arriving / ".tolvarin", "");
    // Dropbox places the files one after another, each within the latency of the last.
    for (int index = 0; index < 8; ++index) {
        writeFile(arriving / ("part " + std::to_string(index)), "part");
        std::this_thread::sleep_for(kLatency / 2);
    }
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(arriving); }, std::chrono::seconds(30)));
    for (int index = 0; index < 8; ++index)
        EXPECT_TRUE(fs::exists(stored("Slow Share/part " + std::to_string(index)))) << index;
}

TEST_F(SharedFoldersTest, ANewDropboxFolderIsWatchedInsteadOfTheOldOne) {
    mount();
    startWatcher();
    const fs::path newCloudFolder = home() / "Dropbox (new)";
    fs::create_directories(newCloudFolder);
    // Pointing the observed property at the new folder is all the test does to switch folders. It
    // then waits for queued work before writing there.
    cloudFolderPath.set(qPath(newCloudFolder));
    ASSERT_TRUE(waitForWatcherQueue());

    writeFile(newCloudFolder / "Shared/.dropbox", "");
    writeFile(newCloudFolder / "Shared/.tolvarin", "");
    writeFile(newCloudFolder / "Shared/note.txt", "shared");
    EXPECT_TRUE(
        waitUntil([&] { return fs::exists(stored("Shared/note.txt")); }, std::chrono::seconds(30)));
    fs::remove_all(newCloudFolder);
}

TEST_F(SharedFoldersTest, AFolderSharedThroughDropboxFromTheVolumeIsMarkedAndHelpShownOnce) {
    std::atomic<int> helpShown{0};
    hooks.showHowToShareHelpDialog = [] { return true; };
    hooks.showHowToShareWindow = [&] { ++helpShown; };
    mount();
    startWatcher();
    writeFile(shown("Budget/sheet.txt"), "numbers");
    // Dropbox writes its marker through the volume as the user shares the folder.
    writeFile(shown("Budget/.dropbox"), "");
    // A second shared folder makes the expected count of one show that help comes once, not once
    // per folder.
    writeFile(shown("Trips/.dropbox"), "");

    EXPECT_TRUE(waitUntil([&] { return fs::exists(stored("Budget/.tolvarin")); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(
        waitUntil([&] { return fs::exists(stored("Trips/.tolvarin")); }, std::chrono::seconds(30)));
    EXPECT_TRUE(runEventsUntil([&] { return helpShown > 0; }));
    runEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(helpShown, 1);
}

TEST_F(SharedFoldersTest, TheDropboxFolderGoingAwayClearsTheStoredFolderAndLocks) {
    std::atomic<int> locked{0};
    hooks.lock = [&] { ++locked; };
    startWatcher();
    fs::rename(cloudFolder, home() / "Dropbox (old)");

    ASSERT_TRUE(runEventsUntil([&] { return locked == 1; }));
    EXPECT_EQ(store.cloudFolderPath(), QString());
    // A store read afresh from the data folder shows that the empty path was saved. value_or tells
    // an absent value apart from an empty one.
    TVLUserStore reread{StoreLocations{qPath(dataFolder()), QStringLiteral("Tolvarin")}};
    ASSERT_TRUE(reread.readStore());
    EXPECT_EQ(reread.cloudFolderPath().value_or(QStringLiteral("unset")), QString());
}

}  // namespace
}  // namespace tolvarin::core::testing
