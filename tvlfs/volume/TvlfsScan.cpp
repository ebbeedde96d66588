/*
 * Converts files in the cipher root folder through the mounted volume's file nodes.
 * fixPlainTextFile copies a plaintext file through a read node and a write node onto a sibling
 * path ending in .tllck, then moves that copy over the original. While that path exists, a second
 * call for the same file does nothing. migrateFile has a node rewrite its cipher header. Absolute
 * paths become volume-relative before any node is looked up.
 */
#include "TvlfsScan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

#include "Assert.h"
#include "CurrentVolume.h"
#include "DirNode.h"
#include "EntryGuard.h"
#include "FileNode.h"
#include "FileUtils.h"
#include "VolumeContext.h"
#include "tvlfs.h"

namespace tvlfs {

namespace {

constexpr int kChunkSize = 512;
constexpr const char* kLockSuffix = ".tllck";

// Null when no volume is mounted; the error code from getRoot is dropped.
std::shared_ptr<DirNode> mountedRoot() {
    std::shared_ptr<VolumeContext> ctx = currentVolume();
    int errorCode = 0;
    return ctx ? ctx->getRoot(&errorCode) : nullptr;
}

}  // namespace

std::string TvlfsScan::_getRelativePath(const std::string& path) {
    std::shared_ptr<VolumeContext> ctx = currentVolume();
    if (!ctx || !mountedRoot()) {
        rError("Filesystem not initialized");
        return {};
    }
    // An empty result means no volume, which every caller treats as failure.
    return stripRootDir(ctx->rootCipherDirectory(), path);
}

bool TvlfsScan::fixPlainTextFile(const std::string& path) {
    std::string lock = path + kLockSuffix;
    if (fileExists(lock)) {
        rInfo("Migration likely in progress for '%s'. Ignoring...", path.c_str());
        // A file already under migration is reported as handled, not as failed.
        return true;
    }
    if (!mountedRoot()) {
        rError("Filesystem not initialized");
        return false;
    }
    // A link or anything else planted in place of a file is never read or replaced.
    struct stat original;
    if (lstat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) {
        rError("Failed migration for '%s'", path.c_str());
        return false;
    }
    // Creating the lock file also creates the destination that the write node fills.
    if (!touchFile(lock)) {
        rError("Failed migration for '%s'", path.c_str());
        return false;
    }
    rWarning("Migrating plain text file: '%s'", path.c_str());
    if (!_migratePlainText(path, lock)) {
        rError("Failed migration for '%s'", path.c_str());
        deleteFile(lock);
        return false;
    }
    // The encrypted copy takes the plaintext's place in one step, keeping its mode.
    std::string error;
    // Only permission bits are copied. On any failure the lock file, which now holds the encrypted
    // copy, is deleted and the plaintext stays.
    if (chmod(lock.c_str(), original.st_mode & 07777) != 0 || !replaceFile(lock, path, error)) {
        if (error.empty()) error = strerror(errno);
        rError("Failed to rename file '%s' error - %s ", path.c_str(), error.c_str());
        deleteFile(lock);
        return false;
    }
    // Opens of the plaintext through the volume go on with the encrypted file.
    std::shared_ptr<VolumeContext> ctx = currentVolume();
    std::string relative = _getRelativePath(unixify(path));
    if (ctx && !relative.empty()) {
        if (std::shared_ptr<FileNode> node = ctx->lookupNode(relative.c_str()))
            node->storedFileReplaced();
    }
    return true;
}

bool TvlfsScan::_migratePlainText(const std::string& source, const std::string& destination) {
    std::string from = _getRelativePath(unixify(source));
    std::string to = _getRelativePath(unixify(destination));
    std::shared_ptr<DirNode> root = mountedRoot();
    if (!root || from.empty() || to.empty()) {
        rError("Filesystem not initialized");
        return false;
    }
    std::shared_ptr<FileNode> reader = root->getOSXNode(from, false);
    if (!reader) {
        rError("Unable to create read node for '%s'", source.c_str());
        return false;
    }
    std::shared_ptr<FileNode> writer = root->getOSXNode(to, true);
    if (!writer) {
        rError("Unable to create write node for '%s'", source.c_str());
        return false;
    }
    int64_t size = reader->getSize();
    if (size < 0) return false;
    // Rounds up to whole chunks: a 1300-byte file gives (1300 + 511) / 512 = 3 reads, at offsets
    // 0, 512 and 1024, the last returning 276 bytes.
    int64_t chunks = (size + kChunkSize - 1) / kChunkSize;
    unsigned char buffer[kChunkSize];
    bool ok = true;
    for (int64_t index = 0; index < chunks && ok; ++index) {
        memset(buffer, 0, sizeof buffer);
        int64_t offset = index * kChunkSize;
        // Migration runs outside any file-system request, so never for the cloud client.
        ssize_t count = reader->read(offset, buffer, kChunkSize, false);
        // Zero bytes before the known size counts as failure rather than end of file, so a file
        // that shrinks during the copy does not replace the plaintext.
        if (count < 0 || (count == 0 && offset < size)) {
            rError("%s: failed file read", "_migratePlainText");
            ok = false;
        } else if (count > 0 && !writer->write(offset, buffer, static_cast<int>(count), false)) {
            rError("%s: failed file write", "_migratePlainText");
            ok = false;
        }
    }
    // Plaintext left in the buffer is wiped whether or not the copy succeeded.
    OPENSSL_cleanse(buffer, sizeof buffer);
    // The copy must be on disk before it replaces the plaintext.
    return ok && writer->sync(false) == 0;
}

bool TvlfsScan::migrateFile(const std::string& path) {
    std::string relative = _getRelativePath(unixify(path));
    std::shared_ptr<DirNode> root = mountedRoot();
    if (!root || relative.empty()) {
        rError("Filesystem not initialized");
        return false;
    }
    // The node is opened for writing and its header is rewritten in place; no data copy or lock
    // file is used.
    std::shared_ptr<FileNode> node = root->getOSXNode(relative, true);
    if (!node) {
        rError("Unable to create node for '%s'", path.c_str());
        return false;
    }
    if (!node->updateCipherHeader(false)) {
        rError("Unable to upgrade '%s'", path.c_str());
        return false;
    }
    return true;
}

}  // namespace tvlfs

// A null path gives false without touching the volume; each call uses a fresh TvlfsScan, which
// holds no state.
extern "C" bool tvlfs_do_plaintext_fixup(const char* path) {
    return tvlfs::runGuarded("tvlfs_do_plaintext_fixup", false, [&] {
        return path != nullptr && tvlfs::TvlfsScan().fixPlainTextFile(path);
    });
}

extern "C" bool tvlfs_migrate_file(const char* path) {
    return tvlfs::runGuarded("tvlfs_migrate_file", false, [&] {
        return path != nullptr && tvlfs::TvlfsScan().migrateFile(path);
    });
}
