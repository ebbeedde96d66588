#include <gtest/gtest.h>

#include <QCoreApplication>

#include "SandboxHome.h"

// Tests run on the Qt application thread, with HOME in a sandbox.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tolvarin::core::testing::SandboxHome home;
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
