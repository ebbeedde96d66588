/*
 * Stress-checks that a shared file, opened through a second user's volume, stays correct while
 * another thread keeps removing all share keys and loading the owner's key again. Each write is
 * mirrored in a model string and each read compared with it. Once reloading stops, the stored
 * file's size and contents are checked.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "MountedVolume.h"
#include "ShareKeyTransport.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// Runs the sharing manager's reload, which removes every share key and then loads each
// again, until it goes out of scope.
class KeyReloader {
public:
    // The id and key are moved into the lambda, so the thread owns its copies. Each pass leaves a
    // moment in which the share key is not loaded.
    KeyReloader(std::string shareKeyId, std::string shareKey)
        : thread_([this, id = std::move(shareKeyId), key = std::move(shareKey)] {
              while (!done_) {
                  tvlfs_remove_all_sheks();
                  tvlfs_load_shek(id.c_str(), key.c_str());
              }
          }) {}
    // Setting done_ ends the loop after its current pass, which finishes with a load. join then
    // waits for the thread.
    ~KeyReloader() {
        done_ = true;
        thread_.join();
    }
    KeyReloader(const KeyReloader&) = delete;
    KeyReloader& operator=(const KeyReloader&) = delete;

private:
    // Declared before thread_, so it is initialised before the thread starts reading it.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(KeyReload, AnOpenSharedFileNeverShowsOrTakesPlaintextWrongWhileShareKeysAreReloaded) {
    TempDir shared;
    const std::string root = shared / "root";
    const VolumeKeys owner = VolumeKeys::random();
    std::string model = randomBytes(5000);
    {
        MountedVolume first(owner, nullptr, root);
        writeFile(first.at("shared.bin"), model);
    }
    MountedVolume second(VolumeKeys::random(), nullptr, root);
    const std::string shek = shareKeyTransportText(owner.shareKey, owner.shareKeyId);
    ASSERT_EQ(tvlfs_load_shek(owner.shareKeyId.c_str(), shek.c_str()), 0);

    const int fd = open(second.at("shared.bin").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The fixed seed 5 makes offsets and lengths repeat between runs.
    std::mt19937 random(5);
    int failedWrites = 0;
    int wrongReads = 0;
    {
        KeyReloader reloader(owner.shareKeyId, shek);
        for (int i = 0; i < 2000; ++i) {
            // Offsets reach 5199, past the initial 5000 bytes, so writes can grow the file and
            // reads can start beyond its end.
            const size_t offset = random() % 5200;
            const size_t length = 1 + random() % 800;
            if (i % 2 == 0) {
                const std::string data = randomBytes(length);
                if (pwrite(fd, data.data(), length, static_cast<off_t>(offset)) !=
                    static_cast<ssize_t>(length)) {
                    ++failedWrites;
                    continue;
                }
                // A write past the end first extends the model with zeros. For example, a write at
                // 5150 into a 5000-byte file zero-fills bytes 5000..5149.
                if (model.size() < offset + length) model.resize(offset + length, '\0');
                model.replace(offset, length, data);
            } else {
                std::string buffer(length, '\0');
                const ssize_t got = pread(fd, buffer.data(), length, static_cast<off_t>(offset));
                // A read starting at or past the end expects 0 bytes. One straddling the end
                // expects only the tail.
                const std::string expected =
                    offset < model.size() ? model.substr(offset, length) : "";
                if (got != static_cast<ssize_t>(expected.size()) ||
                    buffer.compare(0, expected.size(), expected) != 0)
                    ++wrongReads;
            }
        }
    }
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(wrongReads, 0);

    // Loading again while the key may already be present must still return 0 before the final read
    // through the mount.
    ASSERT_EQ(tvlfs_load_shek(owner.shareKeyId.c_str(), shek.c_str()), 0);
    const std::string stored = readFile(second.stored("shared.bin"));
    EXPECT_TRUE(hasSignature(stored));
    // The stored size must be exactly the header plus the model, so no write was lost or applied
    // twice.
    EXPECT_EQ(stored.size(), model.size() + kHeaderSize);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing thousands of random bytes.
    EXPECT_TRUE(readFile(second.at("shared.bin")) == model);
}

}  // namespace

}  // namespace tvlfs
