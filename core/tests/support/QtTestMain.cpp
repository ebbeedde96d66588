#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests run on the application's main thread, as the client's own code does.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
