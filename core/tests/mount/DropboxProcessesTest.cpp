/*
 * Checks that DropboxProcesses::find reports only the current user's processes named "dropbox".
 * The same copied program runs once as this user and once as the nobody user, and only the first
 * pid may be found. Switching users needs root, so the test is skipped otherwise.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>

#include "mount/DropboxProcesses.h"
#include "mount/MountFixture.h"

namespace tolvarin::core::testing {
namespace {

namespace fs = std::filesystem;

// A copy of sleep named "dropbox", run as the given user until the object goes.
class NamedDropbox {
public:
    NamedDropbox(const fs::path& program, uid_t user) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // setgid has to come before setuid, because the group can't be changed once the user
            // id is dropped. _exit keeps a failed child from returning into the test runner.
            if (user != ::getuid() && (::setgid(user) != 0 || ::setuid(user) != 0)) _exit(127);
            ::execl(program.c_str(), "dropbox", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~NamedDropbox() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool runsProgram(pid_t pid, const fs::path& program) {
    std::error_code error;
    // The exe link points at the copy only after exec has finished, which tells the running
    // program apart from the forked test process.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
}

TEST(DropboxProcessesTest, OnlyTheCurrentUsersDropboxProcessesAreFound) {
    if (::getuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
    QTemporaryDir folder;  // outside the sandbox HOME, so that another user can run from it
    ASSERT_TRUE(folder.isValid());
    fs::permissions(folder.path().toStdString(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    const fs::path program = fs::path(folder.path().toStdString()) / "dropbox";
    fs::copy_file("/bin/sleep", program);
    const uid_t nobody = 65534;
    NamedDropbox mine(program, ::getuid()), theirs(program, nobody);
    ASSERT_GT(mine.pid(), 0);
    ASSERT_GT(theirs.pid(), 0);
    ASSERT_TRUE(eventually(
        [&] { return runsProgram(mine.pid(), program) && runsProgram(theirs.pid(), program); }));

    const std::vector<pid_t> found = DropboxProcesses::find();
    EXPECT_NE(std::find(found.begin(), found.end(), mine.pid()), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), theirs.pid()), found.end());
}

}  // namespace
}  // namespace tolvarin::core::testing
