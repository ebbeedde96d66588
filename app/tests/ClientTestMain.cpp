#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/KeyringSession.h"
#include "support/PrivateMountNamespace.h"
#include "support/SandboxHome.h"

// The programs under test mount volumes and force them off, so everything runs in a private
// mount namespace, inside a D-Bus session with a keyring of its own, under a sandbox HOME.
int main(int argc, char** argv) {
    using namespace tolvarin::core::testing;
    if (needsKeyringSession(argc, argv)) {
        SandboxHome home;
        return runInsideKeyringSession(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!enterPrivateMountNamespace("the client tests")) return 1;
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
