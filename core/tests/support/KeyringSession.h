#pragma once

namespace tolvarin::core::testing {

// Whether this test program already runs inside a D-Bus session with a keyring of its own, or
// only lists its tests (which needs neither).
bool needsKeyringSession(int argc, char** argv);

// Runs this program again inside `dbus-run-session` with an unlocked gnome-keyring as the
// Secret Service, and answers the tests' exit status.
int runInsideKeyringSession(int argc, char** argv);

}  // namespace tolvarin::core::testing
