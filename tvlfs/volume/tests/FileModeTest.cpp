/*
 * Checks that mounting leaves the test process's umask as it was. It also checks that files,
 * folders and fifos created through the mount get the mode the creating shell asked for under its
 * own umask, both through the mount and on the stored entry. ProcessUmask sets a mask for one test
 * and restores the previous one.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "MountedVolume.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// Restores the test process's umask.
class ProcessUmask {
public:
    explicit ProcessUmask(mode_t mask) : previous_(umask(mask)) {}
    ~ProcessUmask() { umask(previous_); }

private:
    mode_t previous_;
};

// umask can only be read by setting it, so it is set to 0 and put back at once.
mode_t currentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

TEST(FileModes, MountingLeavesTheProcessUmaskAlone) {
    ProcessUmask mask(027);
    MountedVolume volume;
    writeFile(volume.at("f"), "f");
    EXPECT_EQ(currentUmask(), 027u);
}

TEST(FileModes, CreatedEntriesFollowTheCallersModeAndUmask) {
    ProcessUmask hostMask(077);  // the engine's host process keeps its own, stricter umask
    MountedVolume volume;
    std::string output;
    // Under umask 022, touch and mkfifo give 0644, mkdir gives 0755, and install -m sets 0755.
    // Under 007, touch gives 0660 and mkdir 0770. If the host's 077 were applied instead, modes
    // would come out as 0600 and 0700.
    ASSERT_EQ(shell("cd " + quoted(volume.mountPoint()) +
                        " && umask 022 && touch f && mkdir d && mkfifo p && install -m 755 f x"
                        " && umask 007 && touch g && mkdir e",
                    &output),
              0)
        << output;
    struct Expected {
        const char* name;
        mode_t mode;
    };
    for (const Expected& e : {Expected{"f", 0644}, Expected{"d", 0755}, Expected{"p", 0644},
                              Expected{"x", 0755}, Expected{"g", 0660}, Expected{"e", 0770}}) {
        struct stat viewed {};
        struct stat stored {};
        ASSERT_EQ(stat(volume.at(e.name).c_str(), &viewed), 0) << e.name;
        // lstat compares the stored entry itself and never follows it.
        ASSERT_EQ(lstat(volume.stored(e.name).c_str(), &stored), 0) << e.name;
        EXPECT_EQ(viewed.st_mode & 07777, e.mode) << e.name;
        EXPECT_EQ(stored.st_mode & 07777, e.mode) << e.name;
    }
}

}  // namespace

}  // namespace tvlfs
