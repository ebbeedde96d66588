/*
 * Reads up to one header's worth of bytes from the start of a stored file without the cipher layer
 * and sorts it into empty, encrypted or neither. Only an encrypted header is parsed, and the key
 * is unwrapped only when loadKey is set.
 */
#include "StoredFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "FSConfig.h"
#include "RawFileIO.h"

namespace tvlfs {

bool inspectStoredFile(const std::string& path, const FSConfig& config, bool loadKey,
                       StoredFileHeader& out, std::string& error) {
    RawFileIO raw(path);
    const int fd = raw.open(O_RDONLY);
    if (fd < 0) {
        // open reports failure as a negative errno, so its negation gives the message.
        error = path + ": " + std::strerror(-fd);
        return false;
    }
    unsigned char header[CipherHeaderLayout::Size] = {};
    const ssize_t got = raw.read(IORequest{0, CipherHeaderLayout::Size, header});
    if (got < 0) {
        error = path + ": cannot read the file";
        return false;
    }
    // A file of 1 to Size-1 bytes is neither empty nor encrypted, and callers refuse it as plain.
    out.empty = got == 0;
    out.encrypted =
        got == CipherHeaderLayout::Size &&
        std::memcmp(header + CipherHeaderLayout::SignatureOffset, CipherHeaderLayout::Signature,
                    CipherHeaderLayout::SignatureLength) == 0;
    if (out.encrypted) extractHeaderFields(header, out.fields, loadKey, config);
    return true;
}

}  // namespace tvlfs
