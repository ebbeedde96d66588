/*
 * Checks how the mounted volume treats files that stay open while their path is renamed or
 * unlinked. Each test works through plain POSIX calls on paths from volume.at. It then checks the
 * result through the mount, through the stored tree behind volume.stored, or through a decrypted
 * stored copy. ErrorChannelLog collects the volume's error lines, so a test can require that no
 * "Assert failed" line appeared. The unlinked-file tests also rely on hidden placeholders, which
 * must be gone once the last descriptor closes or, after a crash, at the next mount.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "EngineLog.h"
#include "EngineReader.h"
#include "MountedVolume.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;
namespace fs = std::filesystem;

// Reads from offset 0 with pread until it returns 0 or an error, so the descriptor's own offset is
// untouched and the whole current file comes back even after earlier writes; an error simply ends
// the text early.
std::string readAll(int fd) {
    std::string contents;
    char buffer[4096];
    ssize_t count;
    for (off_t offset = 0; (count = pread(fd, buffer, sizeof buffer, offset)) > 0; offset += count)
        contents.append(buffer, static_cast<std::size_t>(count));
    return contents;
}

TEST(OpenFileRename, FilesOpenBelowARenamedFolderMoveWithIt) {
    ErrorChannelLog errors;
    MountedVolume volume;
    fs::create_directories(volume.at("d/sub"));
    // Opened before the rename, so this descriptor must keep following the file to e/sub/f rather
    // than whatever later appears at d/sub/f.
    Descriptor moved(open(volume.at("d/sub/f").c_str(), O_CREAT | O_RDWR, 0644));
    ASSERT_TRUE(moved.valid());
    ASSERT_EQ(pwrite(moved.get(), "moved", 5, 0), 5);

    ASSERT_EQ(rename(volume.at("d").c_str(), volume.at("e").c_str()), 0);
    // Recreating the old path gives a second, unrelated file under the name the moved descriptor
    // was opened by; writes through either must not land in the other.
    fs::create_directories(volume.at("d/sub"));
    Descriptor fresh(open(volume.at("d/sub/f").c_str(), O_CREAT | O_RDWR, 0644));
    ASSERT_TRUE(fresh.valid());
    ASSERT_EQ(pwrite(fresh.get(), "new", 3, 0), 3);
    // Writing at offset 5 through the old descriptor after the new file exists: were it resolved
    // by its opening path, the "!" would go into the new file and the checks below would fail.
    ASSERT_EQ(pwrite(moved.get(), "!", 1, 5), 1);
    struct stat st;
    ASSERT_EQ(fstat(moved.get(), &st), 0);
    // The 5 bytes of "moved" plus the 1-byte "!" give 6.
    EXPECT_EQ(st.st_size, 6);
    moved.close();
    fresh.close();

    EXPECT_EQ(readFile(volume.at("e/sub/f")), "moved!");
    EXPECT_EQ(readFile(volume.at("d/sub/f")), "new");
    // The stored copy under the renamed folder must decrypt with the volume's keys to the same
    // bytes, so the write made after the rename reached the moved stored file.
    EXPECT_EQ(decryptStoredFile(volume.keys(), volume.stored("e/sub/f")), "moved!");
    EXPECT_TRUE(errors.matching("Assert failed").empty());
}

TEST(UnlinkedOpenFiles, FolderHoldingOnlyThemCanBeRemovedAndTheyStayReadable) {
    ErrorChannelLog errors;
    MountedVolume volume;
    fs::create_directories(volume.at("gone"));
    const std::string contents = randomBytes(1500);
    writeFile(volume.at("gone/f"), contents);
    // A second entry in the folder that must not keep rmdir below from succeeding.
    writeFile(volume.at("gone/.dropbox"), "meta");
    Descriptor fd(open(volume.at("gone/f").c_str(), O_RDWR));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(unlink(volume.at("gone/f").c_str()), 0);

    // strerror(errno) is printed only on failure, to show why the folder was kept.
    ASSERT_EQ(rmdir(volume.at("gone").c_str()), 0) << strerror(errno);
    EXPECT_FALSE(fs::exists(volume.at("gone")));
    EXPECT_FALSE(fs::exists(volume.stored("gone")));
    EXPECT_EQ(readAll(fd.get()), contents);
    // Writing at 1500, past the old end, must still work after the folder is gone, and the next
    // read returns 1504 bytes.
    ASSERT_EQ(pwrite(fd.get(), "more", 4, 1500), 4);
    EXPECT_EQ(readAll(fd.get()), contents + "more");
    fd.close();

    // Polled with eventually, since the placeholder may be removed only some time after close
    // returns.
    EXPECT_TRUE(eventually([&] { return !holdsUnlinkedPlaceholder(volume.root()); }))
        << "the released placeholder is removed";
    EXPECT_TRUE(errors.matching("Assert failed").empty());
}

TEST(UnlinkedOpenFiles, FolderWithOtherEntriesIsStillNotEmpty) {
    MountedVolume volume;
    fs::create_directories(volume.at("kept"));
    writeFile(volume.at("kept/f"), "f");
    writeFile(volume.at("kept/other"), "other");
    Descriptor fd(open(volume.at("kept/f").c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(unlink(volume.at("kept/f").c_str()), 0);
    // Unlike the case above, a real second file keeps the folder, so rmdir fails with ENOTEMPTY.
    EXPECT_EQ(rmdir(volume.at("kept").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(readAll(fd.get()), "f");
    fd.close();
    EXPECT_EQ(readFile(volume.at("kept/other")), "other");
}

TEST(UnlinkedOpenFiles, PlaceholdersLeftByACrashAreRemovedAtTheNextMount) {
    TempDir dir;
    const std::string root = dir / "root";
    fs::create_directories(root + "/deep/er");
    // Placeholder names at the top and two levels deep are left in the stored root before
    // mounting, as a crash would leave them; kept.txt shows that ordinary files beside them
    // survive.
    writeFile(root + "/.fuse_hidden0000000200000001", "left at the top");
    writeFile(root + "/deep/er/.fuse_hidden0000000a00000002", "left deeper");
    writeFile(root + "/deep/er/kept.txt", "kept");
    // Mounts over the prepared root with fresh random keys; the removal has to happen during
    // mounting, since the check below runs with no file operation in between.
    MountedVolume volume(VolumeKeys::random(), nullptr, root);
    EXPECT_FALSE(holdsUnlinkedPlaceholder(root));
    EXPECT_EQ(readFile(volume.stored("deep/er/kept.txt")), "kept");
}

}  // namespace

}  // namespace tvlfs
