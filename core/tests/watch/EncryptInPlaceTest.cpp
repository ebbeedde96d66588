/*
 * Checks that the watcher encrypts plain files appearing in the stored folder of a mounted volume,
 * however they arrive, and leaves other files alone. Each test mounts in SetUp and writes or moves
 * raw files under stored(). It starts the watcher at the point the case needs, then polls until
 * encryptedInPlace holds or the time limit passes.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "watch/WatcherFixture.h"

// Passed to posix_spawn so the copy runs with this process's environment, sandbox HOME included.
extern char** environ;

namespace tolvarin::core::testing {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kCurrentVersion = 20140128;
constexpr unsigned kOldVersion = 20100713;

class EncryptInPlaceTest : public WatcherFixture {
protected:
    void SetUp() override {
        WatcherFixture::SetUp();
        mount();
    }

    // Stored encrypted in the current version, with no plain copy or lock file beside it, and
    // shown with the given contents through the volume.
    bool encryptedInPlace(const std::string& relative, const std::string& contents) const {
        // All four must hold: the current header version, none of the plain text in the stored
        // bytes, no .tllck file beside it, and the original contents read back through the volume.
        const std::string storedBytes = readFile(stored(relative));
        return headerVersion(stored(relative)) == kCurrentVersion &&
               storedBytes.find(contents) == std::string::npos &&
               !fs::exists(stored(relative + ".tllck")) && readFile(shown(relative)) == contents;
    }
};

TEST_F(EncryptInPlaceTest, PlainFilesArrivingInTheRootFolderAreEncryptedInPlace) {
    // Written before watching, so only the watcher's first scan can find it. The rewrite below
    // puts plain bytes back, and these must be encrypted again.
    writeFile(stored("before the watch.txt"), "found by the first scan");
    startWatcher();

    struct Arrival {
        const char* path;
        const char* contents;
    };
    // Covers a file in the root, a file in a folder made after watching began, three nested
    // folders made in one call, and a plain rewrite of a file the scan already handled.
    const Arrival arrivals[] = {
        {"top level.txt", "written straight into the root folder"},
        {"new folder/inside.txt", "in a folder made after the watch started"},
        {"a/b/c/deep.txt", "three folders made at once"},
        {"before the watch.txt", "found by the first scan"},
    };
    for (const Arrival& arrival : arrivals)
        writeFile(stored(arrival.path), arrival.contents);
    // The folder and its file are made outside the root and renamed in whole, so no event inside
    // the root names the file itself.
    fs::create_directories(localRoot() / "moved");
    writeFile(home() / "elsewhere/moved in.txt", "a folder moved in whole");
    fs::rename(home() / "elsewhere", localRoot() / "moved/elsewhere");

    for (const Arrival& arrival : arrivals) {
        SCOPED_TRACE(arrival.path);
        EXPECT_TRUE(waitUntil([&] { return encryptedInPlace(arrival.path, arrival.contents); },
                              std::chrono::seconds(30)));
    }
    EXPECT_TRUE(waitUntil(
        [&] { return encryptedInPlace("moved/elsewhere/moved in.txt", "a folder moved in whole"); },
        std::chrono::seconds(30)));
}

// Dropbox writes what it downloads through the volume as stored bytes, so a plain file made
// on a machine without the client lands in the root folder as it is.
TEST_F(EncryptInPlaceTest, APlainFileThatDropboxSyncsIntoTheVolumeIsEncryptedInPlace) {
    // A copy of cp placed at this path under the home folder does the write through the volume.
    // The test then expects the result stored encrypted in place, like any plain arrival.
    const fs::path dropboxCopy = home() / ".dropbox-dist/dropbox-lnx.x86_64-1/cp";
    fs::create_directories(dropboxCopy.parent_path());
    fs::copy_file("/bin/cp", dropboxCopy, fs::copy_options::overwrite_existing);
    writeFile(home() / "download.txt", "written on a machine without the client");
    startWatcher();

    const std::string source = (home() / "download.txt").string();
    const std::string target = shown("synced.txt").string();
    // posix_spawn takes non-const char pointers; the strings stay alive until the child has been
    // waited for.
    char* arguments[] = {const_cast<char*>(dropboxCopy.c_str()), const_cast<char*>(source.c_str()),
                         const_cast<char*>(target.c_str()), nullptr};
    pid_t copy = -1;
    ASSERT_EQ(::posix_spawn(&copy, dropboxCopy.c_str(), nullptr, nullptr, arguments, environ), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    ASSERT_EQ(status, 0);

    EXPECT_TRUE(waitUntil(
        [&] { return encryptedInPlace("synced.txt", "written on a machine without the client"); },
        std::chrono::seconds(30)));
}

TEST_F(EncryptInPlaceTest, FilesInAFolderRenamedWhileWatchedAreSeenUnderItsNewName) {
    fs::create_directories(localRoot() / "drafts/inner");
    startWatcher();
    fs::rename(localRoot() / "drafts", localRoot() / "final");
    // Once the rename has been handled, only the folders' watches can bring the new file.
    std::this_thread::sleep_for(2 * kLatency);
    // Waits for the watcher's background queue to drain, so the rename has been fully handled
    // before the new file appears.
    ASSERT_TRUE(waitForWatcherQueue());
    writeFile(stored("final/inner/text.txt"), "written after the rename");
    EXPECT_TRUE(waitUntil(
        [&] { return encryptedInPlace("final/inner/text.txt", "written after the rename"); },
        std::chrono::seconds(30)));
}

TEST_F(EncryptInPlaceTest, AFileIsNotEncryptedWhileItIsStillBeingWritten) {
    startWatcher();
    std::string written;
    {
        std::ofstream writer(stored("slow.log"), std::ios::binary);
        // Pauses shorter than the latency, over several latencies in all.
        for (int line = 0; line < 12; ++line) {
            const std::string text = "line " + std::to_string(line) + "\n";
            writer << text << std::flush;
            written += text;
            std::this_thread::sleep_for(kLatency / 2);
        }
    }
    EXPECT_TRUE(
        waitUntil([&] { return encryptedInPlace("slow.log", written); }, std::chrono::seconds(30)));
}

TEST_F(EncryptInPlaceTest, AFileWithTheOlderHeaderIsUpgradedOnce) {
    // Written through the volume so the stored file is an encrypted one; a copy of its raw bytes
    // is then altered.
    writeFile(shown("old.txt"), "old contents");
    // The 20100713 layout: its version, and no owner or share key ids.
    std::string bytes = readFile(stored("old.txt"));
    const char oldVersion[4] = {0x01, 0x32, static_cast<char>(0xB6), 0x69};
    // The assertion below confirms that, after these replacements, the stored header reads as the
    // old version.
    bytes.replace(160, 4, oldVersion, 4);
    bytes.replace(284, 32, std::string(32, '\0'));
    // The watcher starts first, so the altered file arrives as an event rather than through the
    // first scan.
    startWatcher();
    writeFile(stored("old.txt"), bytes);
    ASSERT_EQ(headerVersion(stored("old.txt")), kOldVersion);

    ASSERT_TRUE(waitUntil([&] { return headerVersion(stored("old.txt")) == kCurrentVersion; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(readFile(shown("old.txt")), "old contents");

    // Running processFile again on the background scheduler must leave the upgraded bytes
    // unchanged, so a second pass does not upgrade again.
    const std::string upgraded = readFile(stored("old.txt"));
    watcher->backgroundScheduler().schedule(
        [this] { watcher->processFile(qPath(stored("old.txt"))); });
    ASSERT_TRUE(waitForWatcherQueue());
    EXPECT_EQ(readFile(stored("old.txt")), upgraded);
}

TEST_F(EncryptInPlaceTest, ExcludedNamesLockFilesAndEmptyFilesAreLeftAlone) {
    startWatcher();
    // busy.txt is left alone because of the busy.txt.tllck lock file written below, not because of
    // its name.
    const char* leftAlone[] = {".DS_Store",
                               "Desktop.ini",
                               ".tvlfs.xml",
                               "report.doc.tllck",
                               "notes.tlplck",
                               ".dropbox.attr",
                               ".dropbox.cache/f.txt",
                               ".fseventsd/log",
                               ".temporaryitems/t.txt",
                               "busy.txt"};
    for (const char* name : leftAlone)
        writeFile(stored(name), std::string("plain ") + name);
    // An empty file, and a file whose migration another request is running.
    writeFile(stored("empty.txt"), "");
    writeFile(stored("busy.txt.tllck"), "");
    // Waiting for this file and then for the queue gives the earlier files time to be handled.
    // Finding them still plain then means they were skipped.
    writeFile(stored("last.txt"), "handled after all the others");

    ASSERT_TRUE(
        waitUntil([&] { return encryptedInPlace("last.txt", "handled after all the others"); },
                  std::chrono::seconds(30)));
    ASSERT_TRUE(waitForWatcherQueue());
    for (const char* name : leftAlone) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(stored(name)), std::string("plain ") + name);
    }
    EXPECT_EQ(readFile(stored("empty.txt")), "");
}

}  // namespace
}  // namespace tolvarin::core::testing
