#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/SandboxHome.h"

// Tests run on the application's main thread, as the client's own code does, with HOME and the
// XDG folders in a temporary sandbox that is set before anything reads them.
int main(int argc, char** argv) {
    tolvarin::core::testing::SandboxHome home;
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
