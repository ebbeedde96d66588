/*
 * Provides test helpers that inspect stored files without a mount. One builds an engine root from
 * a volume's keys and reads a stored file's plaintext through the engine's file node in 4096-byte
 * chunks. The other checks whether raw stored bytes contain runs copied straight from the
 * plaintext.
 */
#include "EngineReader.h"

#include <fcntl.h>

#include <cstring>
#include <filesystem>

#include "DirNode.h"
#include "FileNode.h"
#include "VolumeBuild.h"
#include "VolumeContext.h"
#include "VolumeOpts.h"

namespace tvlfs {

namespace volume_test {

std::optional<std::string> decryptStoredFile(const VolumeKeys& keys,
                                             const std::string& storedPath) {
    VolumeContext context;
    auto opts = std::make_shared<VolumeOpts>();
    // The engine root is the stored file's own folder, slash-terminated.
    opts->rootDir = std::filesystem::path(storedPath).parent_path().string() + "/";
    std::string ownerName;
    std::shared_ptr<VolumeRoot> root =
        initFS(&context, opts, keys.userKey.c_str(), static_cast<int>(keys.userKey.size()),
               keys.ownerName, keys.ownerId, keys.shareKey.c_str(), keys.shareKeyId, ownerName);
    // A null root from initFS is reported as no plaintext.
    if (!root) return std::nullopt;
    std::shared_ptr<FileNode> node = root->rootNode->directLookup(storedPath);
    // A file that does not open, or is not ciphertext the engine can decipher, gives nullopt, so
    // it can never compare equal to an expected plaintext.
    if (node->open(O_RDONLY) < 0 || !node->isDecipherableCipherText()) return std::nullopt;
    int64_t size = node->getSize();
    if (size < 0) return std::nullopt;
    std::string plain(static_cast<std::size_t>(size), '\0');
    constexpr int kChunk = 4096;
    // Each chunk is at most 4096 bytes, and the last is shorter: a 5000-byte file is read as 4096
    // then 904. Any short read aborts with nullopt.
    for (int64_t offset = 0; offset < size; offset += kChunk) {
        int length = static_cast<int>(std::min<int64_t>(kChunk, size - offset));
        ssize_t count = node->read(offset, reinterpret_cast<unsigned char*>(plain.data() + offset),
                                   length, false);
        if (count != length) return std::nullopt;
    }
    return plain;
}

bool revealsPlaintext(const std::string& stored, const std::string& plain) {
    constexpr std::size_t kRun = 32;
    // Only whole 32-byte runs are tested. For 2000 bytes that is 62 runs covering bytes 0..1983,
    // so the last 16 bytes are ignored. Runs holding a zero byte are skipped, so zero-filled
    // stretches cannot match by chance.
    for (std::size_t at = 0; at + kRun <= plain.size(); at += kRun) {
        std::string run = plain.substr(at, kRun);
        if (run.find('\0') == std::string::npos && stored.find(run) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace volume_test

}  // namespace tvlfs
