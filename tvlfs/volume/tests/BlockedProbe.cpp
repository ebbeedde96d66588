/*
 * Starts the probe program as a child process from a copy placed under the temporary home's client
 * folder, and talks to it over two pipes. Commands go as lines into its standard input and answers
 * come back as lines from its standard output. ask sends one line and reads one back. The read,
 * write and size helpers format commands and turn "data" and "size" answers into bytes or numbers.
 */
#include "BlockedProbe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "HexText.h"

extern char** environ;

namespace tvlfs {

namespace volume_test {

BlockedProbe::BlockedProbe(const std::string& probeBinary) {
    const std::string folder = home_ / ".dropbox-dist/dropbox-lnx.x86_64-1";
    std::filesystem::create_directories(folder);
    const std::string binary = folder + "/dropbox";
    std::filesystem::copy_file(probeBinary, binary);
    // Both pipes are close-on-exec, so the child keeps only the ends dup2 puts on 0 and 1; dup2
    // clears that flag on the new descriptors.
    int toProbe[2], fromProbe[2];
    if (pipe2(toProbe, O_CLOEXEC) != 0 || pipe2(fromProbe, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the probe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toProbe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromProbe[1], 1);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so reads see end of file once the probe exits.
    close(toProbe[0]);
    close(fromProbe[1]);
    input_ = fdopen(toProbe[1], "w");
    output_ = fdopen(fromProbe[0], "r");
    // posix_spawn returns an error number rather than setting pid, so pid is reset to make the
    // check below throw.
    if (spawned != 0) pid_ = -1;
    if (pid_ < 0 || !input_ || !output_) throw std::runtime_error("the probe did not start");
}

BlockedProbe::~BlockedProbe() {
    if (input_) fclose(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (output_) fclose(output_);
}

std::string BlockedProbe::ask(const std::string& command) {
    fputs((command + "\n").c_str(), input_);
    fflush(input_);
    std::string line;
    // Reads up to a newline or end of file; a probe that has exited yields a short or empty line.
    for (int c = fgetc(output_); c != EOF && c != '\n'; c = fgetc(output_))
        line += static_cast<char>(c);
    return line;
}

std::string BlockedProbe::bytesOf(const std::string& answer) {
    // "data <hex>" decodes to the bytes, and any other answer, such as "err 5", is returned as it
    // stands.
    return answer.rfind("data ", 0) == 0 ? fromHex(answer.substr(5)) : answer;
}

long long BlockedProbe::sizeOf(const std::string& answer) {
    // "size 42" gives 42, and any other answer gives -1.
    return answer.rfind("size ", 0) == 0 ? std::stoll(answer.substr(5)) : -1;
}

std::string BlockedProbe::read(off_t offset, std::size_t length) {
    return bytesOf(ask("pread " + std::to_string(offset) + " " + std::to_string(length)));
}

std::string BlockedProbe::readMapped(off_t offset, std::size_t length) {
    return bytesOf(ask("map-private " + std::to_string(offset) + " " + std::to_string(length)));
}

std::string BlockedProbe::readAdvised(off_t offset, std::size_t length) {
    return bytesOf(ask("advise-read " + std::to_string(offset) + " " + std::to_string(length)));
}

bool BlockedProbe::write(off_t offset, const std::string& bytes) {
    // Succeeds only when the answer is exactly "ok" followed by the full byte count.
    return ask("pwrite " + std::to_string(offset) + " " + toHex(bytes)) ==
           "ok " + std::to_string(bytes.size());
}

long long BlockedProbe::fileSize() {
    return sizeOf(ask("fstat"));
}

long long BlockedProbe::pathSize(const std::string& path) {
    return sizeOf(ask("stat " + path));
}

}  // namespace volume_test

}  // namespace tvlfs
