/*
 * Tests the volume at disk limits. On a 256k tmpfs, writes and growth fail with ENOSPC and leave
 * an existing file as it was, apart from a prefix up to a page boundary that the kernel may write
 * on its own. The same write then succeeds once space is freed. Offsets near the largest 64-bit
 * size give EFBIG for truncation and writing, reads there return 0, and nothing changes.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "MountedVolume.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// A tmpfs of the given size mounted for one test, always unmounted after it.
class SmallDisk {
public:
    // Mounting needs privilege; when it is refused, mounted_ stays false and the test skips.
    SmallDisk(const std::string& path, const std::string& size) : path_(path) {
        std::filesystem::create_directories(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        // A lazy unmount detaches the tmpfs even if something still holds it busy.
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool mounted_ = false;
};

off_t sizeOf(const std::string& path) {
    struct stat st {};
    // -1 when the stat fails.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(DiskLimits, AFullDiskGivesENOSPCAndLeavesTheFileAsItWas) {
    TempDir dir;
    SmallDisk disk(dir / "root", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    MountedVolume volume(VolumeKeys::random(), nullptr, disk.path());
    const std::string kept = randomBytes(20000);
    writeFile(volume.at("kept.bin"), kept);

    const int filler = open(volume.at("filler.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    // Large writes first, then small ones: a failed write gives back what it took.
    for (size_t chunkSize : {16384, 512}) {
        const std::string chunk = randomBytes(chunkSize);
        ssize_t written = 0;
        // A thousand 16384-byte writes far exceed 256k, so the loop ends on a failed write rather
        // than on the count.
        for (int i = 0; i < 1000 && written >= 0; ++i)
            written = write(filler, chunk.data(), chunk.size());
        EXPECT_EQ(written, -1);
        EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(close(filler), 0);

    const int fd = open(volume.at("kept.bin").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string update = randomBytes(8192);
    // Overwrites the last 2000 bytes and grows the stored file onto pages the disk lacks.
    // Through the page cache the kernel writes the part up to the first page boundary on its
    // own, which may land before the rest fails.
    std::string expected = kept;
    // For example, from offset 18000 the next page boundary is 4096 × 5 = 20480, so a partial
    // landing is 2480 bytes.
    ssize_t landed = pwrite(fd, update.data(), update.size(), 18000);
    if (landed > 0) {
        ASSERT_EQ(landed, 4096 * 5 - 18000);
        // kept is 20000 bytes, so the expected file becomes 18000 + 2480 = 20480 bytes.
        expected.replace(18000, std::string::npos, update.substr(0, landed));
        // The remainder starts at the page boundary and must fail.
        landed = pwrite(fd, update.data() + landed, update.size() - landed, 18000 + landed);
    }
    EXPECT_EQ(landed, -1);
    EXPECT_EQ(errno, ENOSPC);
    // Growing to 100000 bytes also fails and leaves the size unchanged.
    EXPECT_EQ(ftruncate(fd, 100000), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(sizeOf(volume.at("kept.bin")), static_cast<off_t>(expected.size()));
    EXPECT_TRUE(readFile(volume.at("kept.bin")) == expected);

    // Removing the filler frees space, so the full 8192-byte write at 18000 succeeds and the file
    // grows to 26192 bytes.
    std::filesystem::remove(volume.at("filler.bin"));
    const int again = open(volume.at("kept.bin").c_str(), O_RDWR);
    ASSERT_GE(again, 0);
    EXPECT_EQ(pwrite(again, update.data(), update.size(), 18000),
              static_cast<ssize_t>(update.size()));
    EXPECT_EQ(close(again), 0);
    // Any prefix that landed earlier is overwritten by the same bytes, so only kept's first 18000
    // bytes and update remain.
    EXPECT_TRUE(readFile(volume.at("kept.bin")) == kept.substr(0, 18000) + update);
}

TEST(DiskLimits, OffsetsPastTheLargestFileSizeGiveEFBIGAndChangeNothing) {
    MountedVolume volume;
    const std::string kept = randomBytes(3000);
    writeFile(volume.at("f.bin"), kept);
    const std::string stored = readFile(volume.stored("f.bin"));
    // Equal to 9223372036854775807, the size given to truncate below.
    const int64_t max = std::numeric_limits<int64_t>::max();

    std::string output;
    EXPECT_NE(shell("truncate -s 9223372036854775807 " + quoted(volume.at("f.bin")), &output), 0);
    // The tool reports EFBIG as its "File too large" message.
    EXPECT_NE(output.find("File too large"), std::string::npos) << output;

    const int fd = open(volume.at("f.bin").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, max), -1);
    EXPECT_EQ(errno, EFBIG);
    char buffer[512];
    // Reads past the end return 0 even this close to the maximum offset.
    EXPECT_EQ(pread(fd, buffer, 100, max - 100), 0);
    EXPECT_EQ(pread(fd, buffer, sizeof buffer, max - 4096), 0);
    // A write ending exactly at the maximum still fails with EFBIG.
    EXPECT_EQ(pwrite(fd, "abc", 3, max - 3), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(close(fd), 0);

    EXPECT_EQ(sizeOf(volume.at("f.bin")), 3000);
    EXPECT_TRUE(readFile(volume.at("f.bin")) == kept);
    EXPECT_TRUE(readFile(volume.stored("f.bin")) == stored);
}

}  // namespace

}  // namespace tvlfs
