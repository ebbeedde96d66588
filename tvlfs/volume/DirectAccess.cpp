// File information for the desktop side, read from headers without the mount point.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Assert.h"
#include "CipherHeader.h"
#include "CurrentVolume.h"
#include "DirNode.h"
#include "EntryGuard.h"
#include "FileNode.h"
#include "FileUtils.h"
#include "VolumeContext.h"
#include "tvlfs.h"

namespace tvlfs {

namespace {

// Lock order: outside every volume mutex; the directory node's and the rest are taken inside.
std::mutex gDecipherableLock;

// Fills the outputs from the header of the file at path, a path under the cipher root.
// *isEncrypted and *version are reset first, so a file without a readable header reports false and
// 0 while the call still returns 0. The result is -1 for a null argument, no volume or no node.
int fileInfo(const char* path, bool* isEncrypted, unsigned* version, char** userId, char** shekId) {
    if (!path || !isEncrypted || !version || !userId || !shekId) {
        rError("tvlfs_get_file_info: missing argument");
        return -1;
    }
    *isEncrypted = false;
    *version = 0;
    std::shared_ptr<VolumeContext> ctx = currentVolume();
    int errorCode = 0;
    std::shared_ptr<DirNode> root = ctx ? ctx->getRoot(&errorCode) : nullptr;
    if (!root) {
        rError("Filesystem not initialized");
        return -1;
    }
    // Cuts the root cipher directory off the front, so the node lookup gets a path relative to the
    // volume.
    std::string relative = stripRootDir(ctx->rootCipherDirectory(), unixify(path));
    std::shared_ptr<FileNode> node = root->getOSXNode(relative, false);
    if (!node) {
        rError("Unable to create read node for '%s'", path);
        return -1;
    }
    unsigned headerVersion = 0;
    std::string user, shareKey;
    if (node->getFileInfo(headerVersion, user, shareKey)) {
        *isEncrypted = true;
        *version = headerVersion;
        // The ids are heap copies that the caller must release with free. An empty id leaves the
        // caller's pointer as it was.
        if (!user.empty()) *userId = strdup(user.c_str());
        if (!shareKey.empty()) *shekId = strdup(shareKey.c_str());
    }
    return 0;
}

int decipherableFile(const char* path, bool* decipherable) {
    if (!path || !decipherable) {
        rError("tvlfs_is_decipherable_file: missing argument");
        return -1;
    }
    // Held for the whole check, so at most one desktop-side check runs at a time.
    std::lock_guard<std::mutex> lock(gDecipherableLock);
    std::shared_ptr<VolumeContext> ctx = currentVolume();
    int errorCode = 0;
    std::shared_ptr<DirNode> root = ctx ? ctx->getRoot(&errorCode) : nullptr;
    if (!root) {
        rError("Filesystem not initialized");
        return 1;
    }
    int result = 0;
    std::shared_ptr<FileNode> node;
    // An rlog::Error from the normal open counts as no node, so the direct lookup below gets its
    // turn.
    try {
        node = root->openNode(path, "tvlfsctl", O_RDONLY, &result);
    } catch (const rlog::Error&) {
        node.reset();
    }
    if (!node) {
        node = root->directLookup(path);
        result = node->open(O_RDONLY);
        if (result < 0) {
            rError("%s: exiting directloopup", "tvlfs_is_decipherable_file");
            return result;
        }
    }
    // Reading the header's size at offset 0 through the plaintext layer (blockedCaller false)
    // makes the node load the header, which the test below reads.
    unsigned char buffer[CipherHeaderLayout::Size] = {};
    // Outside any file-system request: never the cloud client.
    node->read(0, buffer, CipherHeaderLayout::Size, false);
    *decipherable = node->isDecipherableCipherText();
    rDebug("%s: done read", "tvlfs_is_decipherable_file");
    return 0;
}

}  // namespace

}  // namespace tvlfs

// runGuarded turns any exception into -1, so none crosses into the C caller.
extern "C" int tvlfs_get_file_info(const char* path, bool* isEncrypted, unsigned* version,
                                   char** userId, char** shekId) {
    return tvlfs::runGuarded("tvlfs_get_file_info", -1, [&] {
        return tvlfs::fileInfo(path, isEncrypted, version, userId, shekId);
    });
}

extern "C" int tvlfs_is_decipherable_file(const char* path, bool* decipherable) {
    return tvlfs::runGuarded("tvlfs_is_decipherable_file", -1,
                             [&] { return tvlfs::decipherableFile(path, decipherable); });
}
