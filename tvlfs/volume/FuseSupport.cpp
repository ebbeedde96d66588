/*
 * Shared plumbing for the handlers. Each request finds its VolumeContext through fuse_get_context,
 * and withRoot fetches the root DirNode and runs the action inside runGuarded with -EIO as the
 * fallback. withFileNode and withCipherPath build on withRoot: they hand the action either the
 * open FileNode or the stored path translated from the plain one. invalidateAfterRawChange and
 * plainLinkTarget serve the handlers that change stored bytes or read links.
 */
#include "FuseSupport.h"

#include <cerrno>
#include <cstring>

#include "Assert.h"
#include "DirNode.h"
#include "EntryGuard.h"
#include "FileNode.h"
#include "ProcessPolicy.h"
#include "VolumeContext.h"

namespace tvlfs {

VolumeContext* requestContext() {
    return static_cast<VolumeContext*>(fuse_get_context()->private_data);
}

const char* pathText(const char* path) {
    return path ? path : "(unlinked)";
}

int withRoot(const char* opName, const std::function<int(DirNode& root)>& action) {
    return runGuarded(opName, -EIO, [&] {
        int res = -EIO;
        // When getRoot yields no root, whatever code it wrote into res is returned; -EIO stands if
        // it wrote none.
        std::shared_ptr<DirNode> root = requestContext()->getRoot(&res);
        return root ? action(*root) : res;
    });
}

int withFileNode(const char* opName, const char* path, fuse_file_info* fi,
                 const std::function<int(FileNode&)>& action) {
    return withRoot(opName, [&](DirNode& root) {
        std::shared_ptr<FileNode> fnode;
        // The Placeholder that vol_open or vol_create stored in fh takes precedence. The path
        // lookup serves calls that arrive without a handle.
        if (fi != nullptr && fi->fh != 0)
            fnode = VolumeContext::getNode(reinterpret_cast<VolumeContext::Placeholder*>(fi->fh));
        else if (path != nullptr)
            fnode = root.lookupNode(path, opName);
        rAssert(fnode != nullptr);
        rInfo("%s %s", opName, fnode->cipherName().c_str());
        int res = action(*fnode);
        if (res < 0) rInfo("%s error: %s", opName, strerror(-res));
        return res;
    });
}

int withCipherPath(const char* opName, const char* path,
                   const std::function<int(const std::string& cipherPath)>& action,
                   bool passReturnCode) {
    return withRoot(opName, [&](DirNode& root) {
        // No path: the open file's folder was removed, so nothing names its entry any more.
        if (path == nullptr) return -ESTALE;
        std::string cyName = root.cipherPath(path);
        rInfo("%s %s", opName, cyName.c_str());
        int res = action(cyName);
        // -1 signals a system-call failure, so errno is read at once, before logging can change
        // it; an lsetxattr failing with ENOTSUP yields -ENOTSUP.
        if (res == -1) {
            res = -errno;
            rInfo("%s error: %s", opName, strerror(-res));
        } else if (!passReturnCode) {
            res = 0;
        }
        return res;
    });
}

void invalidateAfterRawChange(const char* path) {
    runGuarded("invalidate", [&] {
        VolumeContext* ctx = requestContext();
        // Only a blocked process's change while the page cache is in use drops the cached
        // plaintext. Other callers' changes leave it alone here.
        if (ctx->usesPageCache() && isBlockedProcess()) ctx->invalidateCachedFile(path);
    });
}

std::string plainLinkTarget(DirNode& root, const std::string& storedTarget) {
    std::string target = root.plainPath(storedTarget.c_str());
    // An absolute stored target keeps its leading slash: a stored /x decoded as a/b becomes /a/b.
    // An empty result stays empty, which vol_readlink treats as a decoding failure.
    if (!target.empty() && storedTarget[0] == '/' && target[0] != '/') target = "/" + target;
    return target;
}

}  // namespace tvlfs
