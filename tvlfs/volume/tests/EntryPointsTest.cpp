/*
 * Exercises the engine's C entry points against a mounted test volume. It covers share-key export,
 * loading, removal and replacement, header queries on stored files, plaintext migration and header
 * upgrade, and how reads of damaged or unreadable stored files fail and notify. Each test builds
 * its own MountedVolume, writes either through the mount with at() or straight into the root
 * folder with stored(), and checks the outcome both ways. The entry points act on the volume that
 * is currently mounted; the test without a volume expects each of them to fail. Engine
 * notifications land in process-wide globals guarded by a mutex.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "EngineReader.h"
#include "MountedVolume.h"
#include "ShareKeyTransport.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// Copies a string handed out by an entry point and releases it with free(). A null pointer yields
// an empty string.
std::string takeText(char* text) {
    std::string result = text ? text : "";
    free(text);
    return result;
}

// Loads a foreign share key, then unmounts from outside with fusermount. Once the volume is
// mounted again, both the file written before and the loaded key must still be there.
TEST(Remount, OutsideUnmountMountsAgainWithTheLoadedShareKeys) {
    VolumeKeys other = VolumeKeys::random();
    MountedVolume volume;
    ASSERT_EQ(tvlfs_load_shek(other.shareKeyId.c_str(),
                              shareKeyTransportText(other.shareKey, other.shareKeyId).c_str()),
              0);
    writeFile(volume.at("kept.txt"), "kept");
    ASSERT_EQ(fusermountUnmount(volume.mountPoint(), false), 0);
    ASSERT_TRUE(volume.waitUntilMounted());
    EXPECT_EQ(readFile(volume.at("kept.txt")), "kept");
    EXPECT_TRUE(tvlfs_is_dek_loaded(other.shareKeyId.c_str()));
}

// Exports the volume's own share key as 72 characters equal to shareKeyTransportText for that key
// and id. Loading is refused for a text made under another id, a text too short to hold an encoded
// key, and text that is not base64.
TEST(ShareKeys, ExportLoadRemoveAndRefuseForeignTexts) {
    MountedVolume volume;
    char* id = nullptr;
    char* text = nullptr;
    ASSERT_EQ(tvlfs_get_shek(&id, &text), 0);
    std::string shekId = takeText(id), shek = takeText(text);
    EXPECT_EQ(shekId, volume.keys().shareKeyId);
    EXPECT_EQ(shek.size(), 72u);
    EXPECT_EQ(shek, shareKeyTransportText(volume.keys().shareKey, shekId));

    EXPECT_EQ(tvlfs_load_shek(shekId.c_str(), shek.c_str()), 0);
    EXPECT_TRUE(tvlfs_is_dek_loaded(shekId.c_str()));
    VolumeKeys other = VolumeKeys::random();
    EXPECT_EQ(tvlfs_load_shek(other.shareKeyId.c_str(), shek.c_str()), -1)
        << "made under another id";
    EXPECT_EQ(tvlfs_load_shek(shekId.c_str(), "c2hvcnQ="), -1) << "shorter than an encoded key";
    EXPECT_EQ(tvlfs_load_shek(shekId.c_str(), "not base64 at all!"), -1);
    // Made from another key but under shekId, so it decodes. Loading it while that id is already
    // loaded still returns 0.
    std::string otherText = shareKeyTransportText(other.shareKey, shekId);
    EXPECT_EQ(tvlfs_load_shek(shekId.c_str(), otherText.c_str()), 0) << "first key stays";

    EXPECT_EQ(tvlfs_remove_shek(shekId.c_str()), 0);
    EXPECT_FALSE(tvlfs_is_dek_loaded(shekId.c_str()));
    EXPECT_EQ(tvlfs_load_shek(shekId.c_str(), shek.c_str()), 0);
    // After remove_all, the removed id reports not loaded, while the all-zeros id is still
    // reported as loaded.
    EXPECT_EQ(tvlfs_remove_all_sheks(), 0);
    EXPECT_FALSE(tvlfs_is_dek_loaded(shekId.c_str()));
    EXPECT_TRUE(tvlfs_is_dek_loaded("00000000-0000-0000-0000-000000000000"));
}

// Replaces with three ids: staying, given the text of another key; arriving, with a valid text;
// and damaged, with a text that does not decode. The call returns -1, yet staying and arriving end
// up loaded. Leaving, absent from the list, is removed, and damaged is not loaded.
TEST(ShareKeys, ReplaceLeavesExactlyTheGivenKeysAndKeepsThoseThatStay) {
    MountedVolume volume;
    VolumeKeys staying = VolumeKeys::random(), leaving = VolumeKeys::random(),
               arriving = VolumeKeys::random(), damaged = VolumeKeys::random();
    auto textOf = [](const VolumeKeys& keys) {
        return shareKeyTransportText(keys.shareKey, keys.shareKeyId);
    };
    const std::string stayingText = textOf(staying), leavingText = textOf(leaving);
    ASSERT_EQ(tvlfs_load_shek(staying.shareKeyId.c_str(), stayingText.c_str()), 0);
    ASSERT_EQ(tvlfs_load_shek(leaving.shareKeyId.c_str(), leavingText.c_str()), 0);

    // The staying key comes with another key's text: what is loaded under its id is kept.
    const std::string arrivingText = textOf(arriving), otherText = textOf(leaving);
    const char* ids[] = {staying.shareKeyId.c_str(), arriving.shareKeyId.c_str(),
                         damaged.shareKeyId.c_str()};
    const char* texts[] = {otherText.c_str(), arrivingText.c_str(), "c2hvcnQ="};
    EXPECT_EQ(tvlfs_replace_sheks(ids, texts, 3), -1) << "one text does not decode";
    EXPECT_TRUE(tvlfs_is_dek_loaded(staying.shareKeyId.c_str()));
    EXPECT_TRUE(tvlfs_is_dek_loaded(arriving.shareKeyId.c_str()));
    EXPECT_FALSE(tvlfs_is_dek_loaded(damaged.shareKeyId.c_str()));
    EXPECT_FALSE(tvlfs_is_dek_loaded(leaving.shareKeyId.c_str()));
    EXPECT_TRUE(tvlfs_is_dek_loaded("00000000-0000-0000-0000-000000000000"));

    // An empty list removes every share key given earlier, while the all-zeros id still reports
    // loaded.
    EXPECT_EQ(tvlfs_replace_sheks(nullptr, nullptr, 0), 0);
    EXPECT_FALSE(tvlfs_is_dek_loaded(staying.shareKeyId.c_str()));
    EXPECT_TRUE(tvlfs_is_dek_loaded("00000000-0000-0000-0000-000000000000"));
}

// No volume is mounted here, so each entry point fails. get_file_info still resets encrypted to
// false and version to 0. is_decipherable_file returns 1 rather than -1. Fixup and migrate return
// false, and fixup creates no .tllck lock beside the path.
TEST(ShareKeys, EntryPointsFailWithoutAVolume) {
    char* id = nullptr;
    char* text = nullptr;
    EXPECT_EQ(tvlfs_get_shek(&id, &text), -1);
    EXPECT_EQ(tvlfs_load_shek("x", "y"), -1);
    EXPECT_EQ(tvlfs_remove_shek("x"), -1);
    EXPECT_EQ(tvlfs_remove_all_sheks(), -1);
    EXPECT_EQ(tvlfs_replace_sheks(nullptr, nullptr, 0), -1);
    EXPECT_FALSE(tvlfs_is_dek_loaded("x"));
    bool encrypted = true, decipherable = true;
    unsigned version = 7;
    char* user = nullptr;
    EXPECT_EQ(tvlfs_get_file_info("/nowhere", &encrypted, &version, &user, &id), -1);
    EXPECT_FALSE(encrypted);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(tvlfs_is_decipherable_file("/nowhere", &decipherable), 1);
    EXPECT_FALSE(tvlfs_do_plaintext_fixup("/nowhere/f"));
    EXPECT_FALSE(std::filesystem::exists("/nowhere/f.tllck"));
    EXPECT_FALSE(tvlfs_migrate_file("/nowhere/f"));
}

// Writes a file under the first user's keys, then mounts the same root with fresh keys. Without
// the first share key, the second volume shows the raw stored bytes and their full size. Once that
// key is loaded, it shows the plaintext.
TEST(ShareKeys, AnotherUserReadsSharedFilesOnlyWithTheShareKeyLoaded) {
    TempDir shared;
    std::string root = shared / "root";
    VolumeKeys first = VolumeKeys::random();
    const std::string plain = randomBytes(2000);
    {
        MountedVolume volume(first, nullptr, root);
        writeFile(volume.at("shared.bin"), plain);
    }
    const std::string stored = readFile(root + "/shared.bin");
    // The first volume's scope has ended, so it is unmounted before a second volume mounts the
    // same root.
    MountedVolume second(VolumeKeys::random(), nullptr, root);
    EXPECT_EQ(readFile(second.at("shared.bin")), stored);
    EXPECT_EQ(std::filesystem::file_size(second.at("shared.bin")), stored.size());
    ASSERT_EQ(tvlfs_load_shek(first.shareKeyId.c_str(),
                              shareKeyTransportText(first.shareKey, first.shareKeyId).c_str()),
              0);
    EXPECT_EQ(readFile(second.at("shared.bin")), plain);
    bool decipherable = false;
    EXPECT_EQ(tvlfs_is_decipherable_file("/shared.bin", &decipherable), 0);
    EXPECT_TRUE(decipherable);
}

// enc.txt is encrypted through the mount. plain.txt and foreign.txt are written straight into the
// root, the latter as a byte copy of enc.txt's stored form. get_file_info takes stored paths and
// hands back user and share-key strings that takeText frees.
TEST(DirectAccess, ReportsHeadersOfStoredFiles) {
    MountedVolume volume;
    writeFile(volume.at("enc.txt"), "secret");
    writeFile(volume.stored("plain.txt"), "plain");
    writeFile(volume.stored("foreign.txt"), readFile(volume.stored("enc.txt")));

    bool encrypted = false;
    unsigned version = 0;
    char* user = nullptr;
    char* shek = nullptr;
    ASSERT_EQ(
        tvlfs_get_file_info(volume.stored("enc.txt").c_str(), &encrypted, &version, &user, &shek),
        0);
    EXPECT_TRUE(encrypted);
    EXPECT_EQ(version, 20140128u);
    EXPECT_EQ(takeText(user), "00000000-0000-0000-0000-000000001234");
    EXPECT_EQ(takeText(shek), volume.keys().shareKeyId);

    // The out-strings are reset first. For a plain file they must stay null, with encrypted false
    // and version 0; a missing file gives -1.
    user = shek = nullptr;
    ASSERT_EQ(
        tvlfs_get_file_info(volume.stored("plain.txt").c_str(), &encrypted, &version, &user, &shek),
        0);
    EXPECT_FALSE(encrypted);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(shek, nullptr);
    EXPECT_EQ(
        tvlfs_get_file_info(volume.stored("missing").c_str(), &encrypted, &version, &user, &shek),
        -1);

    // is_decipherable_file takes paths inside the volume, not stored paths. It returns 0 with the
    // flag set for encrypted and plain files alike, and a negative value for a missing one.
    bool decipherable = false;
    EXPECT_EQ(tvlfs_is_decipherable_file("/enc.txt", &decipherable), 0);
    EXPECT_TRUE(decipherable);
    EXPECT_EQ(tvlfs_is_decipherable_file("/plain.txt", &decipherable), 0);
    EXPECT_FALSE(decipherable);
    EXPECT_LT(tvlfs_is_decipherable_file("/missing", &decipherable), 0);
}

// Fixup encrypts a plaintext file in the root in place. The stored form gains the signature and
// grows by exactly kHeaderSize bytes: 1000 bytes become 1000 plus the header. It reads back as the
// plaintext through the mount, an empty file succeeds too, and no .tllck lock is left.
TEST(Migration, EncryptsPlaintextInPlaceOnce) {
    MountedVolume volume;
    const std::string plain = randomBytes(1000);
    writeFile(volume.stored("p.bin"), plain);
    writeFile(volume.stored("empty"), "");
    EXPECT_TRUE(tvlfs_do_plaintext_fixup(volume.stored("p.bin").c_str()));
    EXPECT_TRUE(tvlfs_do_plaintext_fixup(volume.stored("empty").c_str()));
    std::string stored = readFile(volume.stored("p.bin"));
    EXPECT_TRUE(hasSignature(stored));
    EXPECT_EQ(stored.size(), plain.size() + kHeaderSize);
    EXPECT_EQ(readFile(volume.at("p.bin")), plain);
    EXPECT_EQ(readFile(volume.at("empty")), "");
    EXPECT_FALSE(std::filesystem::exists(volume.stored("p.bin.tllck")));

    // With a .tllck file already beside it, fixup returns true but leaves the plaintext untouched.
    writeFile(volume.stored("busy.txt"), "busy");
    writeFile(volume.stored("busy.txt.tllck"), "");
    EXPECT_TRUE(tvlfs_do_plaintext_fixup(volume.stored("busy.txt").c_str()));
    EXPECT_EQ(readFile(volume.stored("busy.txt")), "busy");
}

// Makes an older header by editing the stored bytes of a freshly encrypted file. It checks that
// the file still decrypts, then migrate_file rewrites the header to the current version, keeping
// the contents and the share-key id.
TEST(Migration, UpgradesAnOlderHeaderThatStillOpens) {
    MountedVolume volume;
    writeFile(volume.at("old.txt"), "old contents");
    std::string stored = readFile(volume.stored("old.txt"));
    const char oldVersion[4] = {0x01, 0x32, static_cast<char>(0xB6), 0x69};
    stored.replace(160, 4, oldVersion, 4);
    stored.replace(284, 32, std::string(32, '\0'));
    writeFile(volume.stored("old.txt"), stored);
    // If these edits stop producing the older version, the test halts here instead of migrating a
    // header it did not mean to build.
    ASSERT_EQ(headerVersion(readFile(volume.stored("old.txt"))), 20100713u);
    EXPECT_EQ(readFile(volume.at("old.txt")), "old contents");

    EXPECT_TRUE(tvlfs_migrate_file(volume.stored("old.txt").c_str()));
    std::string upgraded = readFile(volume.stored("old.txt"));
    EXPECT_EQ(headerVersion(upgraded), 20140128u);
    EXPECT_EQ(readFile(volume.at("old.txt")), "old contents");
    bool encrypted = false;
    unsigned version = 0;
    char* user = nullptr;
    char* shek = nullptr;
    ASSERT_EQ(
        tvlfs_get_file_info(volume.stored("old.txt").c_str(), &encrypted, &version, &user, &shek),
        0);
    EXPECT_EQ(takeText(shek), volume.keys().shareKeyId);
    // The user string is still freed, though it is not checked.
    takeText(user);
}

// Written by recordNotification and read by the test body. The mutex keeps title and text
// consistent as a pair, and the count is atomic so it can be read without the lock.
std::mutex gNotifications;
std::string gLastTitle, gLastText;
std::atomic<int> gNotificationCount{0};

void recordNotification(const char* title, const char* text) {
    std::lock_guard<std::mutex> lock(gNotifications);
    gLastTitle = title;
    gLastText = text;
    ++gNotificationCount;
}

// Binds a file whose reads fail with EIO (unmapped memory) over a stored file.
class FailingStoredFile {
public:
    // Needs permission to bind-mount. bound_ records whether the mount succeeded so tests can skip
    // when it is denied.
    explicit FailingStoredFile(const std::string& path) : path_(path) {
        writeFile(path, "");
        bound_ = mount("/proc/self/mem", path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~FailingStoredFile() {
        // MNT_DETACH detaches the bind even if a descriptor on it is still open.
        if (bound_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool bound() const { return bound_; }

private:
    std::string path_;
    bool bound_ = false;
};

// Feeds damaged stored files to the mount. Each unopenable case is shown as its raw stored bytes
// with a matching size. A truncated file yields what remains. Changes made in the root outside the
// mount appear at once. A read that fails with EIO produces a notification naming the file.
TEST(DamagedInput, NeverCrashesAndFailedReadsNotify) {
    tvlfs_cb callbacks{recordNotification};
    // The failing stored file is empty to a stat: only direct I/O asks the volume to read it.
    PageCacheSetting directIo(false);
    MountedVolume volume(VolumeKeys::random(), &callbacks);
    writeFile(volume.at("good.bin"), randomBytes(3000));
    const std::string good = readFile(volume.stored("good.bin"));

    // randomHeader is a header-sized random block plus four trailing bytes. short-header keeps the
    // first 300 bytes of a good file. badEntries overwrites two 52-byte stretches of a good header
    // with random bytes.
    const std::string randomHeader = randomBytes(kHeaderSize) + "tail";
    std::string badEntries = good;
    badEntries.replace(180, 52, randomBytes(52));
    badEntries.replace(316, 52, randomBytes(52));
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;  // what an ordinary process reads
    };
    const Case cases[] = {
        {"random-header", randomHeader, randomHeader},
        {"short-header", good.substr(0, 300), good.substr(0, 300)},
        {"unopenable-entries", badEntries, badEntries},
    };
    for (const Case& c : cases) {
        writeFile(volume.stored(c.name), c.stored);
        EXPECT_EQ(readFile(volume.at(c.name)), c.expected) << c.name;
        EXPECT_EQ(std::filesystem::file_size(volume.at(c.name)), c.expected.size()) << c.name;
    }
    // 3000 plaintext bytes plus the header, minus 1001, leave the header and 1999 bytes, all of
    // which the mount shows.
    writeFile(volume.stored("truncated.bin"), good.substr(0, good.size() - 1001));
    EXPECT_EQ(readFile(volume.at("truncated.bin")).size(), 1999u);

    // Removing the file from the root hides it through the mount. A folder created in the root can
    // be written through the mount straight away.
    std::filesystem::remove(volume.stored("good.bin"));
    EXPECT_FALSE(std::filesystem::exists(volume.at("good.bin")));
    std::filesystem::create_directory(volume.stored("appeared"));
    writeFile(volume.at("appeared/new.txt"), "new");
    EXPECT_EQ(readFile(volume.at("appeared/new.txt")), "new");

    // Made after mounting, so the bind lies inside the root. The test is skipped where bind mounts
    // are denied.
    FailingStoredFile failing(volume.stored("photo.jpg"));
    if (!failing.bound()) GTEST_SKIP() << "bind mounts are not permitted here";
    int fd = open(volume.at("photo.jpg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[4096];
    EXPECT_EQ(read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
    // The title is the file name without its folder, and the text is a fixed message. The globals
    // are read under the lock that the callback takes.
    EXPECT_GE(gNotificationCount.load(), 1);
    std::lock_guard<std::mutex> lock(gNotifications);
    EXPECT_EQ(gLastTitle, "photo.jpg");
    EXPECT_EQ(gLastText, "File could not be decrypted");
}

// Stands in for a notification callback that throws on every call.
void throwingNotification(const char*, const char*) {
    throw std::runtime_error("desktop failed");
}

// Both reads of the failing file still return -1 with EIO although the callback throws. The volume
// then goes on serving a write and a read.
TEST(ErrorBoundary, AThrowingNotificationLeavesTheReadFailedAndTheProcessRunning) {
    tvlfs_cb callbacks{throwingNotification};
    // The failing stored file is empty to a stat: only direct I/O asks the volume to read it.
    PageCacheSetting directIo(false);
    MountedVolume volume(VolumeKeys::random(), &callbacks);
    FailingStoredFile failing(volume.stored("photo.jpg"));
    if (!failing.bound()) GTEST_SKIP() << "bind mounts are not permitted here";
    for (int attempt = 0; attempt < 2; ++attempt) {
        Descriptor fd(open(volume.at("photo.jpg").c_str(), O_RDONLY));
        ASSERT_TRUE(fd.valid());
        char buffer[4096];
        EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), -1);
        EXPECT_EQ(errno, EIO);
    }
    writeFile(volume.at("after.txt"), "still served");
    EXPECT_EQ(readFile(volume.at("after.txt")), "still served");
}

// Null paths and null out-pointers make each entry point fail, either by a nonzero code or false.
// The mount keeps working afterwards.
TEST(ErrorBoundary, EntryPointsGivenMissingTextsFailWithoutThrowing) {
    MountedVolume volume;
    bool flag = false;
    unsigned version = 0;
    char* first = nullptr;
    char* second = nullptr;
    EXPECT_NE(tvlfs_get_file_info(nullptr, &flag, &version, &first, &second), 0);
    EXPECT_NE(tvlfs_is_decipherable_file(nullptr, &flag), 0);
    EXPECT_FALSE(tvlfs_do_plaintext_fixup(nullptr));
    EXPECT_FALSE(tvlfs_migrate_file(nullptr));
    EXPECT_EQ(tvlfs_get_shek(nullptr, nullptr), -1);
    EXPECT_EQ(tvlfs_load_shek(nullptr, nullptr), -1);
    EXPECT_EQ(tvlfs_remove_shek(nullptr), -1);
    EXPECT_FALSE(tvlfs_is_dek_loaded(nullptr));
    writeFile(volume.at("after.txt"), "still served");
    EXPECT_EQ(readFile(volume.at("after.txt")), "still served");
}

// Fixup keeps the file's 0640 mode. The stored copy decrypts to the plaintext with the volume's
// keys and holds no 32-byte run of it. A file that is a mount point cannot be renamed over, so
// fixup fails there, keeps the plaintext and leaves no lock.
TEST(Migration, ReplacesThePlaintextInOneStepAndReportsAFailedMove) {
    MountedVolume volume;
    const std::string plain = randomBytes(2000);
    writeFile(volume.stored("p.bin"), plain);
    chmod(volume.stored("p.bin").c_str(), 0640);
    ASSERT_TRUE(tvlfs_do_plaintext_fixup(volume.stored("p.bin").c_str()));
    struct stat st;
    ASSERT_EQ(stat(volume.stored("p.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the encrypted copy keeps the file's mode";
    EXPECT_EQ(decryptStoredFile(volume.keys(), volume.stored("p.bin")), plain);
    EXPECT_FALSE(revealsPlaintext(readFile(volume.stored("p.bin")), plain));

    // A file that cannot be replaced (a mount point) keeps its plaintext and no lock is left.
    TempDir outside;
    writeFile(outside / "source", "pinned plaintext");
    writeFile(volume.stored("pinned.txt"), "");
    // Bind-mounts an outside file over an empty stored file; the test is skipped when this is not
    // permitted.
    if (mount((outside / "source").c_str(), volume.stored("pinned.txt").c_str(), nullptr, MS_BIND,
              nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not permitted here";
    EXPECT_FALSE(tvlfs_do_plaintext_fixup(volume.stored("pinned.txt").c_str()));
    EXPECT_FALSE(std::filesystem::exists(volume.stored("pinned.txt.tllck")));
    EXPECT_EQ(readFile(volume.stored("pinned.txt")), "pinned plaintext");
    // Detaches the bind so the temporary folders can be removed.
    umount2(volume.stored("pinned.txt").c_str(), MNT_DETACH);
}

// A descriptor opened through the mount before fixup stays usable afterwards. A write at offset
// 1500 and a read of all 1508 bytes see plaintext plus "appended". The stored file then decrypts
// to that content and shows no 32-byte run of the original plaintext.
TEST(Migration, AFileOpenThroughTheVolumeGoesOnWithTheEncryptedCopy) {
    MountedVolume volume;
    const std::string plain = randomBytes(1500);
    writeFile(volume.stored("open.bin"), plain);
    Descriptor fd(open(volume.at("open.bin").c_str(), O_RDWR));
    ASSERT_TRUE(fd.valid());
    char first[16];
    // Reads through the descriptor before fixup, so it has already been served from the plaintext
    // file.
    ASSERT_EQ(pread(fd.get(), first, sizeof first, 0), 16);

    ASSERT_TRUE(tvlfs_do_plaintext_fixup(volume.stored("open.bin").c_str()));
    ASSERT_EQ(pwrite(fd.get(), "appended", 8, 1500), 8);
    std::string back(1508, '\0');
    ASSERT_EQ(pread(fd.get(), back.data(), back.size(), 0), 1508);
    fd.close();

    const std::string expected = plain + "appended";
    EXPECT_EQ(back, expected);
    EXPECT_EQ(readFile(volume.at("open.bin")), expected);
    EXPECT_EQ(decryptStoredFile(volume.keys(), volume.stored("open.bin")), expected);
    EXPECT_FALSE(revealsPlaintext(readFile(volume.stored("open.bin")), plain));
}

// A symbolic link in the root is left alone: fixup and migrate both return false, the link and its
// target are unchanged, no lock is made, and get_file_info fails on it.
TEST(Migration, NeverFollowsASymbolicLinkPlantedInTheRootFolder) {
    MountedVolume volume;
    TempDir outside;
    writeFile(outside / "target.txt", "outside the volume");
    std::filesystem::create_symlink(outside / "target.txt", volume.stored("link.txt"));
    EXPECT_FALSE(tvlfs_do_plaintext_fixup(volume.stored("link.txt").c_str()));
    EXPECT_FALSE(tvlfs_migrate_file(volume.stored("link.txt").c_str()));
    EXPECT_TRUE(std::filesystem::is_symlink(volume.stored("link.txt")));
    EXPECT_FALSE(std::filesystem::exists(volume.stored("link.txt.tllck")));
    EXPECT_EQ(readFile(outside / "target.txt"), "outside the volume");
    bool encrypted = true;
    unsigned version = 0;
    char* user = nullptr;
    char* shek = nullptr;
    EXPECT_EQ(
        tvlfs_get_file_info(volume.stored("link.txt").c_str(), &encrypted, &version, &user, &shek),
        -1);
}

}  // namespace

}  // namespace tvlfs
