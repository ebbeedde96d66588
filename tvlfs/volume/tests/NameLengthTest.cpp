/*
 * Checks how the volume treats name lengths. statfs must report the root folder's name limit, and
 * a name of exactly that length works. One character more, or far more, fails with ENAMETOOLONG
 * for create, mkdir, stat, symlink and rename. A deep folder tree fails the same way once its
 * stored path grows too long.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "MountedVolume.h"

namespace tvlfs {

namespace {

using namespace volume_test;

TEST(NameLength, StatfsReportsTheLengthTheVolumeAccepts) {
    MountedVolume volume;
    struct statvfs root {};
    struct statvfs mounted {};
    ASSERT_EQ(statvfs(volume.root().c_str(), &root), 0);
    ASSERT_EQ(statvfs(volume.mountPoint().c_str(), &mounted), 0);
    // The mount must report the same name limit as the root folder's file system.
    EXPECT_EQ(mounted.f_namemax, root.f_namemax);

    // A name of exactly f_namemax characters must work for files and folders alike.
    const std::string longest(mounted.f_namemax, 'n');
    writeFile(volume.at(longest), "fits");
    EXPECT_EQ(readFile(volume.at(longest)), "fits");
    ASSERT_EQ(mkdir(volume.at(std::string(mounted.f_namemax, 'd')).c_str(), 0755), 0);
}

// One operation to try on a too-long path: a label for test names and a call that returns -1 with
// errno set on failure.
struct TooLongCase {
    const char* name;
    int (*attempt)(const std::string& path);
};

// Lets googletest print a case by its label instead of its raw bytes.
void PrintTo(const TooLongCase& c, std::ostream* os) {
    *os << c.name;
}

const TooLongCase kTooLongCases[] = {
    {"create", [](const std::string& p) { return open(p.c_str(), O_CREAT | O_WRONLY, 0644); }},
    {"mkdir", [](const std::string& p) { return mkdir(p.c_str(), 0755); }},
    {"stat",
     [](const std::string& p) {
         struct stat st;
         return stat(p.c_str(), &st);
     }},
    {"symlink", [](const std::string& p) { return symlink("target", p.c_str()); }},
};

class TooLongName : public ::testing::TestWithParam<TooLongCase> {};

TEST_P(TooLongName, FailsWithNameTooLong) {
    MountedVolume volume;
    struct statvfs mounted {};
    ASSERT_EQ(statvfs(volume.mountPoint().c_str(), &mounted), 0);
    writeFile(volume.at("existing"), "e");
    // One character over the limit and a far longer name; both must be refused with the same
    // error.
    for (std::string name : {std::string(mounted.f_namemax + 1, 'x'), std::string(1000, 'y')}) {
        // errno is cleared first and copied right after the attempt, before any assertion can
        // change it.
        errno = 0;
        Descriptor result(GetParam().attempt(volume.at(name)));
        int error = errno;
        EXPECT_EQ(result.get(), -1);
        EXPECT_EQ(error, ENAMETOOLONG) << name.size() << " characters";
    }
    errno = 0;
    // Renaming an existing file to a 300-character name must fail with ENAMETOOLONG too.
    EXPECT_EQ(rename(volume.at("existing").c_str(), volume.at(std::string(300, 'r')).c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// One test per case, named by its label.
INSTANTIATE_TEST_SUITE_P(Operations, TooLongName, ::testing::ValuesIn(kTooLongCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Puts the working folder back, so the mount is never left busy.
class WorkingFolder {
public:
    WorkingFolder() = default;
    // Moves to / however the test ends, including an early return from a failed ASSERT.
    ~WorkingFolder() { (void)chdir("/"); }
};

TEST(NameLength, PathsLongerThanTheRootFolderTakesFailWithNameTooLong) {
    MountedVolume volume;
    // Declared after the volume, so it is destroyed first and the working folder leaves the mount
    // before the volume unmounts.
    WorkingFolder restore;
    // Folders are made one at a time from inside, so the caller's own paths stay short
    // while the stored path grows past what the root folder's file system takes.
    const std::string segment(200, 's');
    std::string relative;
    int depth = 0;
    ASSERT_EQ(chdir(volume.mountPoint().c_str()), 0);
    int result = 0;
    // At most 40 levels of 200-character names, about 8000 characters in all; the loop ends early
    // as soon as mkdir fails.
    while (depth < 40) {
        result = mkdir(segment.c_str(), 0755);
        if (result != 0) break;
        ASSERT_EQ(chdir(segment.c_str()), 0);
        ++depth;
    }
    // Read at once, since the open below overwrites errno; if all 40 levels succeed, result stays
    // 0 and the expectations below fail.
    int error = errno;
    // Creating a file in the deepest folder must fail the same way as the folder did.
    Descriptor created(open(segment.c_str(), O_CREAT | O_WRONLY, 0644));
    int createError = errno;
    EXPECT_EQ(result, -1) << "the stored path should outgrow the root folder's limit";
    EXPECT_EQ(error, ENAMETOOLONG);
    // More than five levels, over 1200 characters of names, must succeed before the limit is
    // reached.
    EXPECT_GT(depth, 5);
    EXPECT_EQ(created.get(), -1);
    EXPECT_EQ(createError, ENAMETOOLONG);
}

}  // namespace

}  // namespace tvlfs
