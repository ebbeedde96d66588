/*
 * Decrypts a stored file into a plain one. It loads the keys, checks the stored header, reads the
 * file through CipherFileIO in 64 KiB chunks and writes each chunk to PLAIN. Any failure after
 * PLAIN is opened removes PLAIN, so a partial output never stays behind.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "CipherFileIO.h"
#include "CommandLine.h"
#include "KeyFile.h"
#include "RawFileIO.h"
#include "StoredFile.h"
#include "Subcommand.h"
#include "common/FileDescriptor.h"

namespace tvlfs {

namespace {

constexpr const char* Usage = "decrypt --keys FILE STORED PLAIN";
constexpr int ChunkSize = 64 * 1024;

// Loops until all bytes are out, because write may take only part of a buffer; EINTR is retried,
// and any other error returns false with errno still set for the caller's message.
bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads STORED back through the cipher layer into PLAIN. A file that is not encrypted, or that
// no key opens, is refused before PLAIN is created: the cipher layer would hand its raw bytes out.
int run(const std::vector<std::string>& args) {
    CommandLine line;
    std::string error;
    if (!parseCommandLine(args, line, error)) return fail(error);
    if (line.keysPath.empty() || line.positional.size() != 2) return usageError(Usage);
    const std::string& stored = line.positional[0];
    const std::string& plain = line.positional[1];

    std::shared_ptr<FSConfig> config = loadVolumeConfig(line.keysPath, error);
    if (!config) return fail(error);

    StoredFileHeader header;
    if (!inspectStoredFile(stored, *config, true, header, error)) return fail(error);
    // An empty stored file passes both checks; its size is then 0, so PLAIN is created empty.
    if (!header.empty && !header.encrypted)
        return fail(stored + ": not an encrypted file (no Tolvarin header); nothing written");
    // fek is unset when no key in the file unwrapped the file key.
    if (!header.empty && !header.fields.fek)
        return fail(stored + ": no key in " + line.keysPath + " opens this file (share key id " +
                    uuidText(header.fields.shareKeyId) + "); nothing written");

    auto raw = std::make_shared<RawFileIO>(stored);
    CipherFileIO file(raw, config);
    if (file.open(O_RDONLY) < 0) return fail(stored + ": cannot open for reading");
    const int64_t size = file.getSize();

    tolvarin::common::FileDescriptor out(
        ::open(plain.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
    if (!out) return fail(plain + ": " + std::strerror(errno));
    std::vector<unsigned char> chunk(ChunkSize);
    std::string failure;
    for (int64_t offset = 0; offset < size && failure.empty();) {
        // Example: a 150000-byte file is read as 65536, 65536 and 18928 bytes.
        const int want = static_cast<int>(std::min<int64_t>(ChunkSize, size - offset));
        const ssize_t got = file.read(IORequest{offset, want, chunk.data()});
        // A zero-byte read before size is reached also counts as failure; otherwise offset would
        // never advance and the loop would not end.
        if (got <= 0) {
            failure = stored + ": decoding failed at offset " + std::to_string(offset);
            break;
        }
        if (!writeAll(out.get(), chunk.data(), static_cast<size_t>(got)))
            failure = plain + ": " + std::strerror(errno);
        // After a write failure the offset still advances; the loop condition on failure ends the
        // loop.
        offset += got;
    }
    // A delayed write error shows only when the file is closed.
    if (out.close() != 0 && failure.empty()) failure = plain + ": " + std::strerror(errno);
    if (!failure.empty()) {
        ::unlink(plain.c_str());
        return fail(failure);
    }
    return 0;
}

}  // namespace

extern const Subcommand decryptSubcommand{"decrypt", Usage, &run};

}  // namespace tvlfs
