#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/PrivateMountNamespace.h"
#include "support/SandboxHome.h"

// The tests mount and force volumes off, so they run in a private mount namespace: whatever
// they mount or unmount stays invisible to the rest of the machine, and other programs'
// volumes are never taken off. HOME and the XDG folders are a sandbox, as everywhere.
int main(int argc, char** argv) {
    if (!tolvarin::core::testing::enterPrivateMountNamespace("the mount tests")) return 1;
    tolvarin::core::testing::SandboxHome home;
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
