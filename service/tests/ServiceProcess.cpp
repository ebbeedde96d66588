/*
 * Runs the service binary as a child process for tests and manages its lifetime. The constructor
 * makes a temporary folder for the database and log and calls start. start forks the service on
 * loopback port 0 and reads the first line of its standard output to learn the bound port. stop
 * sends SIGTERM and reaps the child, and the destructor stops the service and deletes the folder.
 * addUser runs the same binary's adduser command against the same database.
 */
#include "ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvarin::service::testing {

namespace {

// Forks and execs arguments[0] with the given descriptors as standard streams. A negative input or
// output descriptor leaves the inherited stream, while the error descriptor is always installed.
pid_t spawn(const std::vector<std::string>& arguments, int standardInput, int standardOutput,
            int standardError) {
    // argv points into the caller's strings, so arguments must outlive the execv call; the
    // trailing nullptr is the terminator execv requires.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // When execv fails, the child ends with _exit(127), so it never returns into test code or
    // flushes stdio buffers copied from the parent.
    if (pid == 0) {
        if (standardInput >= 0) ::dup2(standardInput, STDIN_FILENO);
        if (standardOutput >= 0) ::dup2(standardOutput, STDOUT_FILENO);
        ::dup2(standardError, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// Answers the exit code, or -1 when waitpid fails or the child ended by a signal, such as a
// SIGTERM left at its default action.
int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> extraArguments)
    : extraArguments_(std::move(extraArguments)) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tolvarin-service-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    database_ = folder_ / "service.db";
    // A throwing constructor never runs the destructor, so the folder is removed here before
    // rethrowing.
    try {
        start();
    } catch (...) {
        std::filesystem::remove_all(folder_);
        throw;
    }
}

ServiceProcess::~ServiceProcess() {
    stop();
    std::error_code ignored;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ignored);
}

void ServiceProcess::start() {
    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("pipe failed");
    // Port 0 lets the system pick a free port, which the service reports on its first output line.
    std::vector<std::string> arguments = {TOLVARIN_SERVICE_BINARY, "--listen", "127.0.0.1:0",
                                          "--db", database_.string()};
    arguments.insert(arguments.end(), extraArguments_.begin(), extraArguments_.end());
    // O_APPEND makes a restart add to the same log instead of truncating it.
    int log =
        ::open((folder_ / "service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The parent closes its write end right after spawning, so read sees end of file instead of
    // blocking if the service dies before a newline.
    pid_ = spawn(arguments, -1, output[1], log);
    ::close(log);
    ::close(output[1]);

    // The first line names the bound port: "Listening on 127.0.0.1:PORT".
    std::string line;
    char c;
    while (::read(output[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ::close(output[0]);
    auto colon = line.rfind(':');
    if (line.rfind("Listening on ", 0) != 0 || colon == std::string::npos) {
        stop();
        throw std::runtime_error("the service did not start: '" + line + "'");
    }
    port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
}

int ServiceProcess::stop() {
    // Once pid_ is -1, later calls, such as the destructor's after a test's own stop, answer -1
    // without signalling.
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = waitFor(pid_);
    pid_ = -1;
    return status;
}

std::string ServiceProcess::log() const {
    std::ifstream file(folder_ / "service.log");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The database path stays the same but port 0 is bound afresh, so port() may change.
void ServiceProcess::restart() {
    stop();
    start();
}

// The password goes through a pipe on standard input, not the argument list; the command's output
// goes to /dev/null.
int ServiceProcess::addUser(const std::string& email, const std::string& firstName,
                            const std::string& password) const {
    int input[2];
    if (::pipe(input) != 0) throw std::runtime_error("pipe failed");
    int quiet = ::open("/dev/null", O_WRONLY);
    pid_t pid = spawn({TOLVARIN_SERVICE_BINARY, "adduser", "--db", database_.string(), "--email",
                       email, "--first-name", firstName},
                      input[0], quiet, quiet);
    ::close(quiet);
    ::close(input[0]);
    // Closing the write end after this one line lets the command see end of file before waitFor
    // collects its status.
    std::string line = password + "\n";
    (void)::write(input[1], line.data(), line.size());
    ::close(input[1]);
    return waitFor(pid);
}

}  // namespace tolvarin::service::testing
