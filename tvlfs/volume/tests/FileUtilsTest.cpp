/*
 * Unit-tests the engine's path helpers, metadata blacklist, directory metadata cleanup and process
 * policy on plain temporary folders, without a mount. The cases pin behaviour at the edges:
 * trailing and doubled separators, names without a folder, dangling links, and folders that hold
 * more than metadata.
 */
#include "FileUtils.h"
#include "ProcessPolicy.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tvlfs {

namespace {

using volume_test::TempDir;
using volume_test::writeFile;

TEST(PathUtilities, TransformPathsAsTheEngineExpects) {
    struct Case {
        std::string result, expected;
    };
    // unixify turns backslashes into slashes and drops one trailing slash but keeps the root, so
    // "a//" becomes "a/". parentDirectory of a bare name is empty, slashTerminate of "" is "/",
    // and stripRootDir leaves a path outside the root unchanged.
    const Case cases[] = {
        {unixify("/"), "/"},
        {unixify("a\\b\\"), "a/b"},
        {unixify("a//"), "a/"},
        {lastPathElement("/docs/a.txt"), "a.txt"},
        {lastPathElement("a.txt"), "a.txt"},
        {parentDirectory("/docs/a.txt"), "/docs"},
        {parentDirectory("a.txt"), ""},
        {slashTerminate(""), "/"},
        {slashTerminate("/r"), "/r/"},
        {slashTerminate("/r/"), "/r/"},
        {stripRootDir("/root", "/root/docs/a"), "/docs/a"},
        {stripRootDir("/other", "/root/docs/a"), "/root/docs/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected);
}

// Matching ignores case, looks at the last element after either separator, and does not match a
// longer name that merely begins with a listed one.
TEST(PathUtilities, BlacklistMatchesMetadataNamesInAnyCaseAndSeparator) {
    EXPECT_TRUE(isBlackListed("Docs/.DS_Store"));
    EXPECT_TRUE(isBlackListed("Docs\\Desktop.INI"));
    EXPECT_TRUE(isBlackListed("/.tvlfs.xml"));
    EXPECT_TRUE(isBlackListed(".dropbox"));
    EXPECT_FALSE(isBlackListed("Docs/.dropbox.cache"));
    EXPECT_FALSE(isBlackListed("Docs/notes.txt"));
}

// fileExists is true for a dangling link, so it tests the entry itself, and deleteFile removes the
// link. touchFile fails when the parent folder is missing.
TEST(PathUtilities, TouchAndDeleteWorkOnTheEntryItself) {
    TempDir dir;
    std::string file = dir / "f";
    EXPECT_FALSE(fileExists(file));
    EXPECT_TRUE(touchFile(file));
    EXPECT_TRUE(fileExists(file));
    EXPECT_FALSE(isDirectory(file));
    EXPECT_TRUE(isDirectory(dir.path()));
    EXPECT_FALSE(touchFile(dir / "missing/f"));
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(fileExists(dir / "dangling"));
    deleteFile(file);
    deleteFile(dir / "dangling");
    EXPECT_FALSE(fileExists(file));
    EXPECT_FALSE(fileExists(dir / "dangling"));
}

// A folder holding only metadata names is emptied. A folder with any other entry keeps everything,
// metadata included. A missing folder is ignored.
TEST(DirectoryMetaData, IsDeletedOnlyWhenNothingElseIsThere) {
    TempDir dir;
    std::string onlyMeta = dir / "onlyMeta", mixed = dir / "mixed";
    std::filesystem::create_directory(onlyMeta);
    std::filesystem::create_directory(mixed);
    for (const char* name : {".dropbox", "Icon\r", ".tvlfs.xml"})
        writeFile(onlyMeta + "/" + name, "x");
    writeFile(mixed + "/.dropbox", "x");
    writeFile(mixed + "/notes.txt", "x");

    deleteDirectoryMetaData(onlyMeta);
    deleteDirectoryMetaData(mixed);
    deleteDirectoryMetaData(dir / "missing");

    EXPECT_TRUE(std::filesystem::is_empty(onlyMeta));
    EXPECT_TRUE(fileExists(mixed + "/.dropbox"));
    EXPECT_TRUE(fileExists(mixed + "/notes.txt"));
}

// desktop.ini stays while the other metadata is removed.
TEST(DirectoryMetaData, KeepsDesktopIniSoTheDirectoryStaysNonEmpty) {
    TempDir dir;
    writeFile(dir / ".dropbox", "x");
    writeFile(dir / "desktop.ini", "x");
    deleteDirectoryMetaData(dir.path());
    EXPECT_FALSE(fileExists(dir / ".dropbox"));
    EXPECT_TRUE(fileExists(dir / "desktop.ini"));
}

// Blocking is judged on the full executable path. The app bundle path, the helper under /usr/lib
// and the versioned install folder match, while a similar folder lacking the leading dot does not.
// With no request in progress nothing is blocked. tvlfs_proc_name gives the executable link of a
// pid and "" for -1.
TEST(ProcessPolicy, BlocksTheCloudClientByExecutablePath) {
    EXPECT_TRUE(isBlockedProcessPath("/Applications/Dropbox.app/Contents/MacOS/Dropbox"));
    EXPECT_TRUE(isBlockedProcessPath("/usr/lib/dbfseventsd"));
    EXPECT_TRUE(
        isBlockedProcessPath("/home/u/.dropbox-dist/dropbox-lnx.x86_64-190.4.6383/dropbox"));
    EXPECT_FALSE(isBlockedProcessPath("/usr/bin/cat"));
    EXPECT_FALSE(isBlockedProcessPath("/home/u/dropbox-dist/dropbox"));
    EXPECT_FALSE(isBlockedProcess()) << "no request in progress";
    EXPECT_EQ(tvlfs_proc_name(getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(tvlfs_proc_name(-1), "");
}

}  // namespace

}  // namespace tvlfs
