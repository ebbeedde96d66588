/*
 * Lets a test program rerun itself inside a private D-Bus session with a Secret Service keyring.
 * The outer run makes a sandbox HOME, then forks and execs dbus-run-session with the embedded
 * script. The script starts the keyring, runs this same executable with the original arguments and
 * returns its status. The environment variable set before the fork marks the inner run, which then
 * runs the tests directly.
 */
#include "support/KeyringSession.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/SandboxHome.h"

namespace tolvarin::core::testing {

namespace {

constexpr const char* kInsideSessionVariable = "TOLVARIN_TEST_KEYRING_SESSION";

// Starts an unlocked gnome-keyring in the new session bus, waits until it owns the Secret
// Service name, runs the tests, then stops the keyring and answers the tests' status.
constexpr const char* kSessionScript = R"sh(
printf 'sandbox' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; do
    tries=$((tries + 1))
    [ $tries -lt 500 ] || { echo 'gnome-keyring did not start' >&2; kill $keyring; exit 1; }
    sleep 0.01
done
"$@"
status=$?
kill $keyring
wait $keyring 2>/dev/null
exit $status
)sh";

// Comparing only the first 18 characters also accepts the flag with a suffix; argv[0] is skipped.
bool listsTestsOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
    return false;
}

int runInsideKeyringSession(int argc, char** argv) {
    // After sh -c and the script, the extra "sh" becomes $0, so the program path and original
    // arguments become "$@", which the script runs. /proc/self/exe gives the running binary
    // whatever argv[0] says.
    std::vector<std::string> arguments = {"dbus-run-session",
                                          "--",
                                          "sh",
                                          "-c",
                                          kSessionScript,
                                          "sh",
                                          std::filesystem::read_symlink("/proc/self/exe")};
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    std::vector<char*> argvInside;
    for (std::string& argument : arguments)
        argvInside.push_back(argument.data());
    argvInside.push_back(nullptr);

    ::setenv(kInsideSessionVariable, "1", 1);
    // If execvp returns, the child leaves at once through _exit, running none of the parent's
    // cleanup.
    pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argvInside[0], argvInside.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal all give 1.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

bool needsKeyringSession(int argc, char** argv) {
    return std::getenv(kInsideSessionVariable) == nullptr && !listsTestsOnly(argc, argv);
}

}  // namespace

int runTestsInKeyringSession(int argc, char** argv, bool (*beforeTests)()) {
    if (needsKeyringSession(argc, argv)) {
        // Made before the fork so the child inherits the sandbox variables; it is removed only
        // after the child has exited.
        SandboxHome home;
        return runInsideKeyringSession(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Runs after gtest has taken its own flags out of argc and argv. A failure stops with 1 before
    // any test runs.
    if (beforeTests != nullptr && !beforeTests()) return 1;
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace tolvarin::core::testing
