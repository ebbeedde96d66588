/*
 * Helpers for inspecting the encrypted files a volume stores: header checks, random test data and
 * a search for leftover placeholders.
 */
#include "StoredFiles.h"

#include <filesystem>

#include <openssl/rand.h>

namespace tvlfs {

namespace volume_test {

bool hasSignature(const std::string& stored) {
    // The signature must sit at bytes 128..159 of a file that is at least one header long.
    return stored.size() >= kHeaderSize && stored.compare(128, 32, kSignature) == 0;
}

uint32_t headerVersion(const std::string& stored) {
    if (stored.size() < 164) return 0;
    auto byte = [&](std::size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(stored[i]));
    };
    // Big-endian read of bytes 160..163; a file shorter than that gives 0.
    return byte(160) << 24 | byte(161) << 16 | byte(162) << 8 | byte(163);
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count));
    return bytes;
}

bool holdsUnlinkedPlaceholder(const std::string& folder) {
    std::error_code ignored;
    // Errors are ignored, so a missing or unreadable folder reports no placeholder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.path().filename().string().rfind(".fuse_hidden", 0) == 0) return true;
    return false;
}

}  // namespace volume_test

}  // namespace tvlfs
