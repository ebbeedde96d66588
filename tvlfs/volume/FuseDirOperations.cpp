// Directory and name handlers: listing, creation, removal, renaming and links.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Assert.h"
#include "DirNode.h"
#include "FileNode.h"
#include "FileUtils.h"
#include "FuseOperations.h"
#include "FuseSupport.h"
#include "ProcessPolicy.h"
#include "VolumeArgs.h"
#include "VolumeContext.h"

namespace tvlfs {

namespace {

// The attributes getattr shows an ordinary caller for an entry of the folder at path, for
// handing to the kernel with the entry. None for "." and "..", which libfuse answers itself, nor
// for links, whose shown size is the length of the decoded target.
bool entryAttributes(DirNode& root, const char* path, const std::string& name, struct stat* st) {
    if (name == "." || name == "..") return false;
    std::string entry = path;
    if (entry.empty() || entry.back() != '/') entry += '/';
    entry += name;
    return root.getAttr(entry.c_str(), st, false) == 0 && !S_ISLNK(st->st_mode);
}

}  // namespace

int vol_readlink(const char* path, char* buf, size_t size) {
    return withCipherPath("readlink", path, [&](const std::string& cyName) {
        if (size == 0) {
            errno = EINVAL;
            return -1;
        }
        std::vector<char> raw(size);
        ssize_t length = readlink(cyName.c_str(), raw.data(), size - 1);
        if (length < 0) return -1;
        std::string storedTarget(raw.data(), static_cast<std::size_t>(length));
        int res = -EIO;
        std::shared_ptr<DirNode> root = requestContext()->getRoot(&res);
        std::string rootDir = root ? root->rootDirectory() : std::string();
        rDebug("%s: from: %s, root: %s, tmpStr: %s", "_do_readlink", storedTarget.c_str(),
               rootDir.c_str(), storedTarget.substr(0, rootDir.size()).c_str());
        std::string target = root ? plainLinkTarget(*root, storedTarget) : std::string();
        if (target.empty()) {
            rWarning("Error decoding link");
            errno = EIO;
            return -1;
        }
        std::size_t copied = std::min(target.size(), size - 1);
        memcpy(buf, target.data(), copied);
        buf[copied] = '\0';
        return 0;
    });
}

// Each call lists from offset on and gives every entry the position after it, stopping when
// the kernel's buffer is full: libfuse hands entries' attributes to the kernel only so.
int vol_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info*,
                fuse_readdir_flags flags) {
    return withRoot("readdir", [&](DirNode& root) {
        DirTraverse dt = root.openDir(path);
        rInfo("getdir on %s", root.cipherPath(path).c_str());
        if (!dt.valid()) {
            rInfo("getdir request invalid, path: '%s'", path);
            return 0;
        }
        if (offset != 0) dt.seek(offset);
        // The kernel keeps one size per file for every process; a stored size kept from the
        // cloud client's listing would let ordinary readers read cached zeros past the end.
        const bool withAttributes = (flags & FUSE_READDIR_PLUS) != 0 && !isBlockedProcess();
        int fileType = 0;
        ino_t inode = 0;
        off_t next = 0;
        for (std::string name = dt.nextPlaintextName(&fileType, &inode, &next); !name.empty();
             name = dt.nextPlaintextName(&fileType, &inode, &next)) {
            struct stat st {};
            auto fill = static_cast<fuse_fill_dir_flags>(0);
            if (withAttributes && entryAttributes(root, path, name, &st)) {
                // The kernel keeps them as if it had asked getattr, sparing a call per entry.
                fill = FUSE_FILL_DIR_PLUS;
            } else {
                st = {};
                st.st_ino = inode;
                st.st_mode = static_cast<mode_t>(fileType << 12);
            }
            rInfo("getdir: Path: '%s', File %s", path, name.c_str());
            // A full buffer ends this call; libfuse reports its own errors.
            if (filler(buf, name.c_str(), &st, next, fill) != 0) return 0;
        }
        return 0;
    });
}

int vol_mknod(const char* path, mode_t mode, dev_t rdev) {
    return withRoot("mknod", [&](DirNode& root) {
        std::shared_ptr<FileNode> node = root.lookupNode(path, "mknod");
        rInfo("mknod on %s, mode %i, dev %lli", node->cipherName().c_str(), static_cast<int>(mode),
              static_cast<long long>(rdev));
        return node->mknod(mode, rdev, 0, 0);
    });
}

int vol_mkdir(const char* path, mode_t mode) {
    return withRoot("mkdir", [&](DirNode& root) { return root.mkdir(path, mode, 0, 0); });
}

int vol_unlink(const char* path) {
    return withRoot("unlink", [&](DirNode& root) { return root.unlink(path); });
}

int vol_rmdir(const char* path) {
    return withRoot("rmdir", [&](DirNode& root) { return root.rmdir(path); });
}

int vol_symlink(const char* target, const char* linkPath) {
    return withRoot("symlink", [&](DirNode& root) {
        std::string rootDir = root.rootDirectory();
        VolumeContext* ctx = requestContext();
        std::string mountPoint = ctx->args ? ctx->args->mountPoint : std::string();
        std::string from = target;
        rDebug("%s: from: %s, root: %s, tmpStr: %s", "vol_symlink", target, rootDir.c_str(),
               from.substr(0, rootDir.size()).c_str());
        auto startsWith = [&](const std::string& prefix) {
            return !prefix.empty() && from.compare(0, prefix.size(), prefix) == 0;
        };
        bool codeTarget = from[0] != '/' || startsWith(rootDir) || startsWith(mountPoint);
        std::string storedTarget = codeTarget ? root.relativeCipherPath(target) : from;
        std::string toCName = root.cipherPath(linkPath);
        rInfo("symlink %s -> %s", storedTarget.c_str(), toCName.c_str());
        return symlink(storedTarget.c_str(), toCName.c_str()) == -1 ? -errno : 0;
    });
}

// Exchanging or refusing to replace needs more than rename(2) offers on the root folder.
int vol_rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    return withRoot("rename", [&](DirNode& root) { return root.rename(from, to); });
}

int vol_link(const char* from, const char* to) {
    return withRoot("link", [&](DirNode& root) { return root.link(from, to); });
}

}  // namespace tvlfs
