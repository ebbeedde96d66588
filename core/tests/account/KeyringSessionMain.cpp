/*
 * Entry point handing the command line to runTestsInKeyringSession and returning its status.
 */
#include "support/KeyringSession.h"

int main(int argc, char** argv) {
    return tolvarin::core::testing::runTestsInKeyringSession(argc, argv);
}
