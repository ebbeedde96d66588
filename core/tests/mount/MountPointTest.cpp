/*
 * Tests how TVLFinderUtils moves the contents of the mount path into a root folder before mounting
 * and back after unmounting. On the same file system the root sits in the data folder; on another
 * file system it is a hidden .TolvarinRoot beside the Dropbox folder. The cases cover an existing
 * root, a symbolic link at the mount path, a restore refused because the mount path gained files,
 * and a failed move. MountTable's parsing of fixed mount-info text is checked at the end.
 */
#include <sys/mount.h>

#include <QRegularExpression>

#include "mount/MountFixture.h"
#include "mount/MountTable.h"
#include "mount/TVLFinderUtils.h"
#include "support/LogCapture.h"

namespace tolvarin::core::testing {
namespace {

namespace fs = std::filesystem;

using MountPointTest = MountFixture;

const std::map<std::string, std::string> kStoredFiles{{"a.txt", "stored a"},
                                                      {"docs/b.txt", "stored b"}};

void writeFiles(const fs::path& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [name, contents] : files)
        writeFile(folder / name, contents);
}

bool isEmptyFolder(const fs::path& path) {
    // symlink_status keeps a link to an empty folder from passing as an empty folder itself.
    return fs::is_directory(fs::symlink_status(path)) && fs::is_empty(path);
}

TEST_F(MountPointTest, FirstRunMovesTheFolderToTheRootAndRestoreBringsItBack) {
    writeFiles(mountPath, kStoredFiles);
    TVLFinderUtils finder;
    Error error;
    const auto root =
        finder.chooseRootPathForMountPath(qPath(mountPath), qPath(cloudFolder), &error);
    ASSERT_EQ(root, qPath(localRoot()));

    ASSERT_TRUE(finder.prepareMountPoint(qPath(mountPath), *root, &error))
        << error.description().toStdString();
    // After preparing, the mount path is an empty folder to mount over and the files sit in the
    // root.
    EXPECT_TRUE(isEmptyFolder(mountPath));
    EXPECT_EQ(filesUnder(localRoot()), kStoredFiles);

    ASSERT_TRUE(finder.restoreMountPoint(qPath(mountPath), *root));
    EXPECT_EQ(filesUnder(mountPath), kStoredFiles);
    EXPECT_FALSE(fs::exists(localRoot()));
}

TEST_F(MountPointTest, AnExistingRootIsMovedAsideAsAConflictWhenTheFolderHoldsFiles) {
    writeFile(localRoot() / "old.txt", "older root");
    writeFiles(mountPath, kStoredFiles);
    TVLFinderUtils finder;
    Error error;

    ASSERT_TRUE(finder.prepareMountPoint(qPath(mountPath), qPath(localRoot()), &error));
    EXPECT_EQ(filesUnder(localRoot()), kStoredFiles);
    const QRegularExpression conflictName(
        QStringLiteral(R"(^Tolvarin Encrypted\.conflict\.\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d$)"));
    std::vector<fs::path> conflicts;
    for (const auto& entry : fs::directory_iterator(dataFolder())) {
        if (conflictName.match(qPath(entry.path().filename())).hasMatch())
            conflicts.push_back(entry.path());
    }
    // Exactly one conflict folder keeps the old root, while the new root holds only the moved
    // files.
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(readFile(conflicts[0] / "old.txt"), "older root");
    EXPECT_TRUE(isEmptyFolder(mountPath));
}

TEST_F(MountPointTest, ASymbolicLinkAtTheMountPathBecomesAnEmptyFolder) {
    const fs::path elsewhere = home() / "Dropbox" / "elsewhere";
    writeFiles(elsewhere, kStoredFiles);
    fs::create_directory_symlink(elsewhere, mountPath);
    TVLFinderUtils finder;
    Error error;

    ASSERT_TRUE(finder.prepareMountPoint(qPath(mountPath), qPath(localRoot()), &error));
    EXPECT_TRUE(isEmptyFolder(mountPath));
    // Only the link is replaced; the folder it pointed to keeps its files.
    EXPECT_EQ(filesUnder(elsewhere), kStoredFiles);
    EXPECT_TRUE(fs::is_directory(localRoot()));
}

TEST_F(MountPointTest, RestoreRefusesAMountPointThatHoldsUserFiles) {
    writeFiles(mountPath, kStoredFiles);
    TVLFinderUtils finder;
    Error error;
    ASSERT_TRUE(finder.prepareMountPoint(qPath(mountPath), qPath(localRoot()), &error));
    // A file written into the unmounted mount path makes the restore below refuse.
    writeFile(mountPath / "new.txt", "written while not mounted");

    LogCapture log;
    EXPECT_FALSE(finder.restoreMountPoint(qPath(mountPath), qPath(localRoot())));
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("Can't restore %1 to %2 because destination (the mount path) is not empty.")
            .arg(qPath(localRoot()), qPath(mountPath))));
    // The refusal leaves the root and the mount path exactly as they were.
    EXPECT_EQ(filesUnder(localRoot()), kStoredFiles);
    EXPECT_EQ(readFile(mountPath / "new.txt"), "written while not mounted");
}

TEST_F(MountPointTest, AMountPointOnlyHoldingVolumeBookkeepingCountsAsEmpty) {
    writeFiles(mountPath, {{".tvlfs.xml", ""}, {".Trashes", ""}, {".fseventsd/no_log", ""}});
    // Volume bookkeeping names such as .tvlfs.xml, .Trashes and .fseventsd are ignored, but a user
    // file is not, and a missing folder is not empty.
    EXPECT_TRUE(TVLFinderUtils::isEmptyDir(qPath(mountPath)));
    writeFile(mountPath / "note.txt", "");
    EXPECT_FALSE(TVLFinderUtils::isEmptyDir(qPath(mountPath)));
    EXPECT_FALSE(TVLFinderUtils::isEmptyDir(qPath(mountPath / "missing")));
}

// A file system of the test's own, so that the Dropbox folder is not beside the data folder.
class TmpfsMount {
public:
    explicit TmpfsMount(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_);
        // Mounting needs the privileges of the private namespace the test main enters, so tests
        // assert mounted() before relying on it.
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=16m") == 0;
    }
    ~TmpfsMount() {
        // MNT_DETACH takes the tmpfs off even if something still holds it open.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path path_;
    bool mounted_ = false;
};

TEST_F(MountPointTest, ADropboxFolderOnAnotherFileSystemKeepsItsRootHiddenBesideIt) {
    TmpfsMount otherDisk(home() / "other-disk");
    ASSERT_TRUE(otherDisk.mounted());
    cloudFolder = home() / "other-disk" / "Dropbox";
    mountPath = cloudFolder / "Tolvarin";
    writeFiles(mountPath, kStoredFiles);
    const fs::path hiddenRoot = home() / "other-disk" / ".TolvarinRoot" / "Tolvarin Encrypted";
    TVLFinderUtils finder;
    Error error;

    // The tmpfs is a different file system from the data folder, so the root is placed hidden
    // beside the Dropbox folder.
    EXPECT_FALSE(finder.isPathLocal(qPath(mountPath), &error));
    const auto root =
        finder.chooseRootPathForMountPath(qPath(mountPath), qPath(cloudFolder), &error);
    ASSERT_EQ(root, qPath(hiddenRoot));
    ASSERT_TRUE(finder.prepareMountPoint(qPath(mountPath), *root, &error));
    EXPECT_EQ(filesUnder(hiddenRoot), kStoredFiles);
    // The hidden root can be found from the mount path alone, which lets the restore below pass an
    // empty root path.
    EXPECT_EQ(finder.inferRootPathFromMountPath(qPath(mountPath)), qPath(hiddenRoot));

    ASSERT_TRUE(finder.restoreMountPoint(qPath(mountPath), QString()));
    EXPECT_EQ(filesUnder(mountPath), kStoredFiles);
    // Restore also removes the emptied .TolvarinRoot folder.
    EXPECT_FALSE(fs::exists(hiddenRoot.parent_path()));
}

TEST_F(MountPointTest, AMoveThatFailsLeavesTheStoredFilesWhereTheyWere) {
    TmpfsMount otherDisk(home() / "other-disk");
    ASSERT_TRUE(otherDisk.mounted());
    writeFiles(mountPath, kStoredFiles);
    const fs::path unreachableRoot = home() / "other-disk" / "Tolvarin Encrypted";
    TVLFinderUtils finder;
    Error error;

    // The target is on another file system than the mount path, and this move is expected to fail
    // without losing or copying anything.
    EXPECT_FALSE(finder.prepareMountPoint(qPath(mountPath), qPath(unreachableRoot), &error));
    EXPECT_TRUE(
        error.message.startsWith(QStringLiteral("Error moving mount path %1 to root path %2: ")
                                     .arg(qPath(mountPath), qPath(unreachableRoot))));
    EXPECT_EQ(filesUnder(mountPath), kStoredFiles);
    EXPECT_FALSE(fs::exists(unreachableRoot));
}

TEST(MountTableTest, ListsOnlyThisUsersTolvarinVolumes) {
    // Fields before " - " describe the mount, and after it come the type, source and options. Only
    // fuse.tolvarin lines with user_id=1000 count, and "\040" decodes to a space.
    const QString mountInfo = QStringLiteral(
        "36 35 98:0 / /mnt1 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "80 29 0:52 / /home/a/Dropbox/Tolvarin rw,nosuid,nodev shared:40 - fuse.tolvarin Tolvarin "
        "rw,user_id=1000,group_id=1000,default_permissions\n"
        "81 29 0:53 / /home/a/My\\040Dropbox/Tolvarin rw - fuse.tolvarin Tolvarin "
        "rw,user_id=1000,group_id=1000\n"
        "82 29 0:54 / /home/b/Dropbox/Tolvarin rw - fuse.tolvarin Tolvarin rw,user_id=1001\n"
        "83 29 0:55 / /home/a/other rw - fuse.sshfs host: rw,user_id=1000\n");
    EXPECT_EQ(MountTable::tolvarinMountPoints(mountInfo, 1000),
              (QStringList{QStringLiteral("/home/a/Dropbox/Tolvarin"),
                           QStringLiteral("/home/a/My Dropbox/Tolvarin")}));
}

}  // namespace
}  // namespace tolvarin::core::testing
