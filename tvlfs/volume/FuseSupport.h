#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <functional>
#include <memory>
#include <string>

namespace tvlfs {

class DirNode;
class FileNode;
class VolumeContext;

// The common steps of the handlers: find the context and root, translate the path or find
// the node, run the action, log, and turn every exception into -EIO.
VolumeContext* requestContext();

// libfuse passes no path for an open file whose folder was removed; logs show this instead.
const char* pathText(const char* path);

int withRoot(const char* opName, const std::function<int(DirNode& root)>& action);

int withFileNode(const char* opName, const char* path, fuse_file_info* fi,
                 const std::function<int(FileNode&)>& action);

// The action returns -1 with errno set on failure, like a system call.
int withCipherPath(const char* opName, const char* path,
                   const std::function<int(const std::string& cipherPath)>& action,
                   bool passReturnCode = false);

// A change the cloud client made to the stored bytes: the plaintext the kernel caches for
// everyone else is stale.
void invalidateAfterRawChange(const char* path);

// The stored text of a symbolic link turned into the target the volume shows.
std::string plainLinkTarget(DirNode& root, const std::string& storedTarget);

}  // namespace tvlfs
