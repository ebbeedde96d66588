#pragma once

namespace tolvarin::core::testing {

// The whole main of a test program that needs the Secret Service: it runs itself again inside
// `dbus-run-session` with an unlocked gnome-keyring under a sandbox HOME, and there runs its
// tests in a QCoreApplication once beforeTests (when given) has succeeded. Listing the tests
// needs neither. Answers the tests' exit status.
int runTestsInKeyringSession(int argc, char** argv, bool (*beforeTests)() = nullptr);

}  // namespace tolvarin::core::testing
