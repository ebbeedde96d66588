/*
 * Checks fallocate through the mount. Plain allocation past the end grows the file with zeros that
 * are stored encrypted. Allocation inside the file, or with FALLOC_FL_KEEP_SIZE, leaves the size
 * as it was. A new empty file gets a header. Other modes fail with EOPNOTSUPP and change nothing.
 * Results are checked through the mount, in the raw stored file, and by decrypting with the
 * engine.
 */
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "EngineReader.h"
#include "MountedVolume.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// Returns -1 when fstat fails, which never equals an expected size.
off_t sizeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Whether a 512-byte stored block after the header is all zeros, as an unencrypted hole is.
bool holdsZeroBlock(const std::string& stored) {
    // Steps from kHeaderSize in 512-byte strides. A partial block at the end is not examined.
    for (std::size_t at = kHeaderSize; at + 512 <= stored.size(); at += 512)
        if (stored.compare(at, 512, std::string(512, '\0')) == 0) return true;
    return false;
}

TEST(Fallocate, GrowsWithEncryptedZerosAndKeepSizeChangesNothingVisible) {
    MountedVolume volume;
    const std::string head = randomBytes(700);
    writeFile(volume.at("f"), head);
    Descriptor fd(open(volume.at("f").c_str(), O_RDWR));
    ASSERT_TRUE(fd.valid());

    // Offset 1000 plus length 2100 gives size 3100. The 300 bytes between the written 700 and
    // offset 1000 read as zeros too.
    ASSERT_EQ(fallocate(fd.get(), 0, 1000, 2100), 0) << strerror(errno);
    EXPECT_EQ(sizeOf(fd.get()), 3100);
    ASSERT_EQ(fallocate(fd.get(), 0, 10, 100), 0) << "inside the file: nothing changes";
    EXPECT_EQ(sizeOf(fd.get()), 3100);
    // KEEP_SIZE reaching 9000 bytes must leave both size and contents unchanged.
    ASSERT_EQ(fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, 9000), 0) << strerror(errno);
    EXPECT_EQ(sizeOf(fd.get()), 3100);
    fd.close();

    const std::string expected = head + std::string(3100 - head.size(), '\0');
    EXPECT_EQ(readFile(volume.at("f")), expected);
    const std::string stored = readFile(volume.stored("f"));
    // The stored size is exactly the header plus 3100 bytes. Finding no all-zero 512-byte block
    // shows that the added zeros were written encrypted.
    EXPECT_EQ(stored.size(), expected.size() + kHeaderSize);
    EXPECT_FALSE(holdsZeroBlock(stored));
    EXPECT_EQ(decryptStoredFile(volume.keys(), volume.stored("f")), expected);
}

TEST(Fallocate, NewFileGetsAHeaderAndZeros) {
    MountedVolume volume;
    Descriptor fd(open(volume.at("new").c_str(), O_CREAT | O_RDWR, 0644));
    ASSERT_TRUE(fd.valid());
    // 1537 is one byte past three 512-byte blocks.
    ASSERT_EQ(fallocate(fd.get(), 0, 0, 1537), 0) << strerror(errno);
    fd.close();
    EXPECT_EQ(readFile(volume.at("new")), std::string(1537, '\0'));
    EXPECT_TRUE(hasSignature(readFile(volume.stored("new"))));
    EXPECT_EQ(decryptStoredFile(volume.keys(), volume.stored("new")), std::string(1537, '\0'));
}

TEST(Fallocate, OtherModesAreNotSupportedAndChangeNothing) {
    MountedVolume volume;
    const std::string contents = randomBytes(2048);
    writeFile(volume.at("f"), contents);
    Descriptor fd(open(volume.at("f").c_str(), O_RDWR));
    ASSERT_TRUE(fd.valid());
    // Linux accepts PUNCH_HOLE only together with KEEP_SIZE, so it is passed that way to reach the
    // volume's own refusal.
    for (int mode : {FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, FALLOC_FL_ZERO_RANGE,
                     FALLOC_FL_COLLAPSE_RANGE, FALLOC_FL_INSERT_RANGE}) {
        // errno is cleared so a value left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(fallocate(fd.get(), mode, 512, 512), -1) << mode;
        EXPECT_EQ(errno, EOPNOTSUPP) << mode;
    }
    fd.close();
    EXPECT_EQ(readFile(volume.at("f")), contents);
}

}  // namespace

}  // namespace tvlfs
