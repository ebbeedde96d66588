// A stand-in for the cloud client: copied under a "/.dropbox-dist/" folder, it holds one file
// of the volume open and answers one line for each command line it reads:
//   open PATH | close | pread OFF LEN | pwrite OFF HEX | ftruncate SIZE | fstat | stat PATH
//   map-private OFF LEN | map-shared | advise-read OFF LEN | seek-end | append PATH HEX | fsync
//   stat-many PATH COUNT (answers the last size)
// Bytes travel as hexadecimal; failures answer "err ERRNO", a bus error "sigbus".
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <iostream>
#include <sstream>
#include <string>

#include "HexText.h"

using tvlfs::volume_test::fromHex;
using tvlfs::volume_test::toHex;

namespace {

// Jump target for the SIGBUS handler, set by readMapped just before it touches mapped pages.
sigjmp_buf gBusError;

// Returns into readMapped's sigsetjmp with 1, so a bus error from reading a mapping becomes the
// answer "sigbus" instead of ending the probe.
void onBusError(int) {
    siglongjmp(gBusError, 1);
}

// Must be called right after the failing call, before anything else can change errno.
std::string failure() {
    return "err " + std::to_string(errno);
}

// Maps length bytes at offset privately and read-only; an offset that mmap rejects, such as one
// not page-aligned, gives the err answer.
std::string readMapped(int fd, off_t offset, std::size_t length) {
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, offset);
    if (map == MAP_FAILED) return failure();
    std::string answer;
    // The second argument 1 saves the signal mask, so siglongjmp restores it and a later SIGBUS is
    // delivered again.
    if (sigsetjmp(gBusError, 1) == 0)
        answer = "data " + toHex(std::string(static_cast<const char*>(map), length));
    else
        answer = "sigbus";
    // Unmapped on both paths, so repeated probes do not pile up mappings.
    munmap(map, length);
    return answer;
}

// fd carries across lines: open sets it, and every later descriptor command uses it until the next
// open.
std::string answer(int& fd, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    // An empty line gives an empty command, which falls through to the unknown answer.
    words >> command;
    if (command == "open") {
        std::string path;
        words >> path;
        fd = open(path.c_str(), O_RDWR);
        return fd >= 0 ? "ok" : failure();
    }
    if (command == "close") return close(fd) == 0 ? "ok" : failure();
    if (command == "fsync") return fsync(fd) == 0 ? "ok" : failure();
    if (command == "seek-end") {
        off_t end = lseek(fd, 0, SEEK_END);
        return end < 0 ? failure() : "size " + std::to_string(end);
    }
    if (command == "append") {
        std::string path, text;
        words >> path >> text;
        // Uses its own O_APPEND descriptor, so the write goes to the end as the volume reports it,
        // apart from the held fd.
        int appending = open(path.c_str(), O_WRONLY | O_APPEND);
        if (appending < 0) return failure();
        std::string bytes = fromHex(text);
        ssize_t count = write(appending, bytes.data(), bytes.size());
        close(appending);
        return count < 0 ? failure() : "ok " + std::to_string(count);
    }
    if (command == "stat-many") {
        std::string path;
        int count = 0;
        words >> path >> count;
        struct stat st {};
        // Repeats stat count times and answers only the last size; a count of 0 answers size 0
        // from the zeroed struct.
        for (int i = 0; i < count; ++i)
            if (stat(path.c_str(), &st) != 0) return failure();
        return "size " + std::to_string(st.st_size);
    }
    if (command == "stat" || command == "fstat") {
        struct stat st {};
        std::string path;
        words >> path;
        // stat reads a PATH word; fstat reads none and uses the held descriptor.
        int result = command == "stat" ? stat(path.c_str(), &st) : fstat(fd, &st);
        return result == 0 ? "size " + std::to_string(st.st_size) : failure();
    }
    // Every remaining command takes an offset as its first argument; for ftruncate it is the new
    // size.
    off_t offset = 0;
    words >> offset;
    if (command == "pread" || command == "map-private" || command == "advise-read") {
        std::size_t length = 0;
        words >> length;
        if (command == "map-private") return readMapped(fd, offset, length);
        // The readahead hint is given first, then the same pread as the pread command answers.
        if (command == "advise-read")
            posix_fadvise(fd, offset, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
        std::string bytes(length, '\0');
        // A short read answers just the bytes read: a 100-byte request at offset 90 of a 120-byte
        // file answers 30 bytes.
        ssize_t count = pread(fd, bytes.data(), length, offset);
        if (count < 0) return failure();
        return "data " + toHex(bytes.substr(0, static_cast<std::size_t>(count)));
    }
    if (command == "pwrite") {
        std::string text;
        words >> text;
        std::string bytes = fromHex(text);
        ssize_t count = pwrite(fd, bytes.data(), bytes.size(), offset);
        return count < 0 ? failure() : "ok " + std::to_string(count);
    }
    if (command == "ftruncate") return ftruncate(fd, offset) == 0 ? "ok" : failure();
    if (command == "map-shared") {
        // Only checks that a writable shared mapping of the first page can be made; nothing is
        // written through it.
        void* map = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return failure();
        munmap(map, 4096);
        return "ok";
    }
    return "unknown " + command;
}

}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = onBusError;
    // Installed once before any command; with sa_flags zero the handler stays in place after each
    // signal.
    sigaction(SIGBUS, &action, nullptr);
    int fd = -1;
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << answer(fd, line) << std::endl;
    return 0;
}
