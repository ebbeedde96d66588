/*
 * Exercises a mounted volume end to end. Stored files gain a signed header and hold no plaintext,
 * and large and unaligned transfers round-trip and match a decryption made outside the mount.
 * Exclusive creation and modes behave as on a plain file system, and stored descriptors stay out
 * of child processes. The root folder is prepared on mount, and a second mount is refused. Each
 * test mounts its own MountedVolume, which unmounts when the test ends.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>

#include <gtest/gtest.h>

#include "EngineReader.h"
#include "MountedVolume.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

TEST(Mount, StoresHeaderAndCiphertextAndReadsPlaintextBack) {
    MountedVolume volume;
    // The known phrase gives the ciphertext check something to search for; the random tail makes
    // the file long enough to span many blocks.
    const std::string plain = "The quick brown fox jumps over the lazy dog.\n" + randomBytes(3000);
    writeFile(volume.at("f.txt"), plain);

    std::string stored = readFile(volume.stored("f.txt"));
    // Stored size is plaintext size plus the header: 45 + 3000 plaintext bytes store as 3045 +
    // kHeaderSize, so the ciphertext carries no padding.
    EXPECT_EQ(stored.size(), plain.size() + kHeaderSize);
    EXPECT_TRUE(hasSignature(stored));
    EXPECT_EQ(headerVersion(stored), 20140128u);
    EXPECT_EQ(stored.find("quick brown fox"), std::string::npos);
    EXPECT_EQ(readFile(volume.at("f.txt")), plain);
    // Through the mount the reported size leaves the header out.
    EXPECT_EQ(std::filesystem::file_size(volume.at("f.txt")), plain.size());
}

TEST(Mount, LargeRequestsCodedOnBothCoresStoreWhatTheEngineDecrypts) {
    MountedVolume volume;
    // 3 MiB plus 700 bytes, so the last of the four 1 MiB requests is partial.
    const std::string plain = randomBytes(3 * 1024 * 1024 + 700);
    constexpr std::size_t kRequest = 1024 * 1024;
    {
        // The descriptor lives in this block so that it is closed before the whole-file checks
        // below.
        Descriptor fd(open(volume.at("large.bin").c_str(), O_CREAT | O_RDWR, 0644));
        ASSERT_TRUE(fd.valid());
        // done takes 0, 1048576, 2097152 and 3145728; the last pass writes min(1048576, 700) = 700
        // bytes.
        for (std::size_t done = 0; done < plain.size(); done += kRequest) {
            const std::size_t n = std::min(kRequest, plain.size() - done);
            ASSERT_EQ(pwrite(fd.get(), plain.data() + done, n, static_cast<off_t>(done)),
                      static_cast<ssize_t>(n));
        }
        // Read back in whole requests from a block start and from inside a block.
        for (const off_t offset : {off_t{0}, off_t{1000}}) {
            std::string back(kRequest, '\0');
            ASSERT_EQ(pread(fd.get(), back.data(), back.size(), offset),
                      static_cast<ssize_t>(kRequest));
            EXPECT_TRUE(back == plain.substr(static_cast<std::size_t>(offset), kRequest)) << offset;
        }
    }
    EXPECT_TRUE(readFile(volume.at("large.bin")) == plain);
    // decryptStoredFile decrypts the stored bytes with the keys outside the mount, so agreement
    // shows the stored form is what the engine decrypts, not only what the volume reads back.
    EXPECT_TRUE(decryptStoredFile(volume.keys(), volume.stored("large.bin")) == plain);
}

TEST(Mount, CreatingOpensTheNewFileAtOnceAndExclusiveCreationKeepsAnExistingOne) {
    MountedVolume volume;
    // O_CREAT | O_EXCL | O_RDWR must return a descriptor that can both write and read back the new
    // file before it is closed.
    Descriptor created(open(volume.at("new.txt").c_str(), O_CREAT | O_EXCL | O_RDWR, 0640));
    ASSERT_TRUE(created.valid());
    const std::string plain = randomBytes(5000);
    ASSERT_EQ(pwrite(created.get(), plain.data(), plain.size(), 0),
              static_cast<ssize_t>(plain.size()));
    std::string back(plain.size(), '\0');
    ASSERT_EQ(pread(created.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, plain);
    ASSERT_EQ(created.close(), 0);

    // The file exists now, so exclusive creation fails with EEXIST and must leave the stored
    // file's mode and contents alone.
    EXPECT_EQ(open(volume.at("new.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    struct stat st;
    ASSERT_EQ(stat(volume.stored("new.txt").c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits; the stored file
    // must carry the 0640 given at creation.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(hasSignature(readFile(volume.stored("new.txt"))));
    EXPECT_EQ(readFile(volume.at("new.txt")), plain);
}

TEST(Mount, StoredFileDescriptorsAreNotInheritedByChildProcesses) {
    MountedVolume volume;
    writeFile(volume.at("open.txt"), "open");
    Descriptor fd(open(volume.at("open.txt").c_str(), O_RDWR));
    ASSERT_TRUE(fd.valid());
    std::string descriptors;
    // ls runs as a child of this process and lists its own descriptors; the test's descriptor
    // names a path under the mount point, so any entry naming the root folder is a stored file's
    // descriptor inherited from this process.
    ASSERT_EQ(shell("ls -l /proc/self/fd/", &descriptors), 0);
    EXPECT_EQ(descriptors.find(volume.root()), std::string::npos) << descriptors;
}

TEST(Mount, PreparesTheRootFolder) {
    MountedVolume volume;
    struct stat st;
    ASSERT_EQ(stat(volume.root().c_str(), &st), 0);
    // The root folder must be accessible to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(volume.stored(".Trashes")));
    EXPECT_TRUE(std::filesystem::is_regular_file(volume.stored(".fseventsd/no_log")));
}

TEST(Mount, SecondMountWhileMountedFailsAndTheFirstKeepsWorking) {
    MountedVolume volume;
    TempDir other;
    VolumeKeys keys = VolumeKeys::random();
    // The other folders and keys are fresh, so the result of 1 comes from the first mount still
    // being active.
    EXPECT_EQ(tvlfs_mount("", "Other", (other / "root").c_str(), (other / "mnt").c_str(),
                          keys.userKey.c_str(), "o", "1", keys.shareKey.c_str(),
                          keys.shareKeyId.c_str(), nullptr, nullptr),
              1);
    // The refused attempt must not disturb the first volume, which keeps serving writes and reads.
    writeFile(volume.at("still.txt"), "works");
    EXPECT_EQ(readFile(volume.at("still.txt")), "works");
}

}  // namespace

}  // namespace tvlfs
