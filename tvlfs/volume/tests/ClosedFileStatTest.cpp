/*
 * Tests that stat on a closed file follows whatever currently opens its header. A volume mounted
 * with other keys sees the stored size, sees the plaintext size once the owner's share key is
 * loaded, and sees the stored size again after the key is removed, over two rounds. A second test
 * rewrites the stored file behind the volume and checks that both stat and reads follow the bytes
 * now there.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "MountedVolume.h"
#include "ShareKeyTransport.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// Each call stats the path afresh through the mount.
std::uintmax_t sizeSeen(const std::string& path) {
    return std::filesystem::file_size(path);
}

}  // namespace

TEST(ClosedFileStat, FollowsTheKeysThatOpenTheHeader) {
    TempDir shared;
    const std::string root = shared / "root";
    const VolumeKeys owner = VolumeKeys::random();
    const std::string plain = randomBytes(2000);
    {
        MountedVolume volume(owner, nullptr, root);
        writeFile(volume.at("shared.bin"), plain);
    }
    // Measured on the underlying folder after the owner's volume went out of scope.
    const std::uintmax_t storedSize = std::filesystem::file_size(root + "/shared.bin");
    MountedVolume other(VolumeKeys::random(), nullptr, root);
    const std::string transport = shareKeyTransportText(owner.shareKey, owner.shareKeyId);

    // Two rounds show that loading and removing the key repeat cleanly. Each size is taken twice
    // so that a second stat must agree with the first.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(sizeSeen(other.at("shared.bin")), storedSize);
        EXPECT_EQ(sizeSeen(other.at("shared.bin")), storedSize);
        ASSERT_EQ(tvlfs_load_shek(owner.shareKeyId.c_str(), transport.c_str()), 0);
        EXPECT_EQ(sizeSeen(other.at("shared.bin")), plain.size());
        EXPECT_EQ(sizeSeen(other.at("shared.bin")), plain.size());
        ASSERT_EQ(tvlfs_remove_shek(owner.shareKeyId.c_str()), 0);
    }
}

TEST(ClosedFileStat, FollowsStoredFilesChangedBehindTheVolume) {
    MountedVolume volume;
    const std::string plain = randomBytes(3000);
    writeFile(volume.at("doc.bin"), plain);
    const std::string stored = readFile(volume.stored("doc.bin"));
    ASSERT_EQ(sizeSeen(volume.at("doc.bin")), plain.size());

    // Same inode and size, but no header any more: the stored bytes are what it holds.
    const std::string unencrypted(stored.size(), 'x');
    writeFile(volume.stored("doc.bin"), unencrypted);
    EXPECT_EQ(sizeSeen(volume.at("doc.bin")), stored.size());
    EXPECT_EQ(readFile(volume.at("doc.bin")), unencrypted);

    // Putting the original stored bytes back brings back the plaintext size and contents.
    writeFile(volume.stored("doc.bin"), stored);
    EXPECT_EQ(sizeSeen(volume.at("doc.bin")), plain.size());
    EXPECT_EQ(readFile(volume.at("doc.bin")), plain);
}

}  // namespace tvlfs
