#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/KeyringSession.h"
#include "support/SandboxHome.h"

int main(int argc, char** argv) {
    using namespace tolvarin::core::testing;
    if (needsKeyringSession(argc, argv)) {
        SandboxHome home;
        return runInsideKeyringSession(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
