#include "support/KeyringSession.h"
#include "support/PrivateMountNamespace.h"

// The programs under test mount volumes and force them off, so everything runs in a private
// mount namespace, inside a D-Bus session with a keyring of its own, under a sandbox HOME.
int main(int argc, char** argv) {
    using namespace tolvarin::core::testing;
    return runTestsInKeyringSession(argc, argv,
                                    [] { return enterPrivateMountNamespace("the client tests"); });
}
