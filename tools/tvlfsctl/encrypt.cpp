/*
 * Encrypts a plain file into a new stored file. It loads the keys, opens PLAIN, creates STORED
 * exclusively, then writes PLAIN's bytes through CipherFileIO in 64 KiB chunks at matching
 * offsets. Any failure after STORED exists removes it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "CipherFileIO.h"
#include "CommandLine.h"
#include "KeyFile.h"
#include "RawFileIO.h"
#include "Subcommand.h"
#include "common/FileDescriptor.h"

namespace tvlfs {

namespace {

constexpr const char* Usage = "encrypt --keys FILE PLAIN STORED";
constexpr int ChunkSize = 64 * 1024;

// Creates STORED empty (refusing to replace a file) and writes PLAIN through the cipher layer.
int run(const std::vector<std::string>& args) {
    CommandLine line;
    std::string error;
    if (!parseCommandLine(args, line, error)) return fail(error);
    if (line.keysPath.empty() || line.positional.size() != 2) return usageError(Usage);
    const std::string& plain = line.positional[0];
    const std::string& stored = line.positional[1];

    std::shared_ptr<FSConfig> config = loadVolumeConfig(line.keysPath, error);
    if (!config) return fail(error);

    const tolvarin::common::FileDescriptor in(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(plain + ": " + std::strerror(errno));
    // O_EXCL makes an existing STORED fail with its errno. The temporary descriptor closes at the
    // end of this statement, leaving an empty file that RawFileIO later opens by path.
    if (!tolvarin::common::FileDescriptor(
            ::open(stored.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600)))
        return fail(stored + ": " + std::strerror(errno));

    auto raw = std::make_shared<RawFileIO>(stored);
    CipherFileIO file(raw, config);
    std::string failure;
    // If the open fails, failure is set, the loop is skipped and STORED is removed.
    if (file.open(O_RDWR) < 0) failure = stored + ": cannot open for writing";
    std::vector<unsigned char> chunk(ChunkSize);
    int64_t offset = 0;
    while (failure.empty()) {
        const ssize_t got = ::read(in.get(), chunk.data(), chunk.size());
        if (got < 0) failure = plain + ": " + std::strerror(errno);
        // A negative read has already set failure; zero is end of input. Both end the loop.
        if (got <= 0) break;
        if (!file.write(IORequest{offset, static_cast<int>(got), chunk.data()}))
            failure = stored + ": writing through the cipher layer failed";
        // Each chunk goes to the cipher layer at the same offset it had in PLAIN.
        offset += got;
    }
    if (!failure.empty()) {
        ::unlink(stored.c_str());
        return fail(failure);
    }
    return 0;
}

}  // namespace

extern const Subcommand encryptSubcommand{"encrypt", Usage, &run};

}  // namespace tvlfs
