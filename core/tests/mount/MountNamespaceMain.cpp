#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <QCoreApplication>
#include <cstdio>

#include "support/SandboxHome.h"

// The tests mount and force volumes off, so they run in a private mount namespace: whatever
// they mount or unmount stays invisible to the rest of the machine, and other programs'
// volumes are never taken off. HOME and the XDG folders are a sandbox, as everywhere.
int main(int argc, char** argv) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("cannot make a private mount namespace (the mount tests need root)");
        return 1;
    }
    tolvarin::core::testing::SandboxHome home;
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
