// Mounting, serving and taking down the volume.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Assert.h"
#include "CurrentVolume.h"
#include "DirNode.h"
#include "EntryGuard.h"
#include "FileUtils.h"
#include "FuseOperations.h"
#include "MemoryPool.h"
#include "ProcessPolicy.h"
#include "VolumeArgs.h"
#include "VolumeBuild.h"
#include "VolumeContext.h"
#include "openssl.h"
#include "tvlfs.h"

namespace tvlfs {

namespace {

// Compared with the caller's supplementary groups in inAdminGroup.
constexpr gid_t kAdminGroup = 80;

// True from just before the FUSE thread is created until serving ends. mountVolume refuses a
// second mount while it is set.
std::atomic<bool> fuseThreadRunning{false};
// Set by the host through tvlfs_allow_unmount. When it is true, serveVolume neither copies the
// keys nor remounts after fuse_loop_mt returns; mountVolume resets it to false.
std::atomic<bool> guserInitiatedUnmount{false};
// Copied into VolumeOpts::pageCache at each mount, so a change affects only later mounts.
std::atomic<bool> gUsePageCache{true};

// FUSE threads that ended in a remount; joined at clean-up.
// Lock order: on its own; no volume mutex is held with it.
std::mutex gRetiredThreadsLock;
// A thread that remounts is still running and cannot join itself, and the remount makes a new
// context current. Its handle therefore waits here until cleanupVolume joins or detaches it.
std::vector<std::thread> gRetiredThreads;

const char* text(const char* value) {
    return value ? value : "";
}

// The first getgroups call only counts the groups. The second may return fewer if membership
// changed in between, so the loop uses its result.
bool inAdminGroup() {
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == kAdminGroup) return true;
    return false;
}

// Commas and backslashes would otherwise split or escape the -o option.
std::string escapeOption(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        if (c == ',' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void addFuseArgument(VolumeArgs& args, const std::string& argument) {
    fuse_opt_add_arg(&args.fuseArgs, argument.c_str());
    // fuseArgv mirrors fuseArgs.argv up to fuseArgv.size() entries. Arguments beyond that still
    // reach libfuse through fuseArgs but are not mirrored.
    if (args.fuseArgc < static_cast<int>(args.fuseArgv.size()))
        args.fuseArgv[static_cast<std::size_t>(args.fuseArgc++)] =
            args.fuseArgs.argv[args.fuseArgs.argc - 1];
}

// The first argument takes the argv[0] place, which libfuse skips when parsing options. allow_root
// is added only for a process that is not running as root and belongs to kAdminGroup.
void buildFuseArguments(VolumeArgs& args, const std::string& volumeName) {
    addFuseArgument(args, "tvlfs");
    addFuseArgument(args, "-odefault_permissions");
    addFuseArgument(args, "-ofsname=" + escapeOption(volumeName));
    addFuseArgument(args, "-osubtype=tolvarin");
    // use_ino, direct_io and the cache timeouts are set in vol_init: libfuse 3 takes them
    // from its configuration record, not from the command line.
    if (geteuid() != 0 && inAdminGroup()) addFuseArgument(args, "-oallow_root");
}

// Creates only the last path level, with mode 0700; a missing parent makes mkdir fail and the
// mount abort. Failures with .Trashes or .fseventsd/no_log only log a warning.
bool prepareCipherRoot(const std::string& rootDir) {
    if (!isDirectory(rootDir)) {
        rWarning("Unable to locate root directory, will try to create.");
        if (mkdir(rootDir.c_str(), 0700) != 0) {
            perror("Unable to create directory: ");
            return false;
        }
    }
    removeUnlinkedPlaceholders(rootDir);
    if (!touchFile(rootDir + "/.Trashes")) rWarning("Unable to create .Trashes.");
    std::string events = rootDir + "/.fseventsd";
    if (!isDirectory(events)) {
        if (mkdir(events.c_str(), 0700) == 0) {
            if (!touchFile(events + "/no_log")) rWarning("Unable to create no_log.");
        } else {
            rWarning("Unable to create .fseventsd");
        }
    }
    return true;
}

void serveVolume(const std::shared_ptr<VolumeContext>& ctx);

// Takes the context by value, so the volume stays alive for as long as this thread serves it.
void fuseThread(std::shared_ptr<VolumeContext> ctx) {
    runGuarded("fuse thread", [&] { serveVolume(ctx); });
}

int mountVolume(const char* iconPath, const char* volumeName, const char* rootDir,
                const char* mountPoint, const char* userKey, const char* volumeOwner,
                const char* ownerId, const char* shareKey, const char* shareKeyId,
                char** volumeOwnerOut, tvlfs_cb* callbacks, const tvlfs_key_map* keyMap) {
    // Only one volume at a time: a running FUSE thread makes this return 1 before anything else
    // happens.
    if (fuseThreadRunning) {
        rError(
            "Attempting to mount while the fuse thread is still running.  This probably "
            "means we're still mounted.");
        return 1;
    }
    // Every failure below returns 1; 0 is returned only once the FUSE thread has started.
    if (rootDir == nullptr || mountPoint == nullptr) return 1;

    auto args = std::make_shared<VolumeArgs>();
    args->opts = std::make_shared<VolumeOpts>();
    std::string description = std::string("tvlfs_mount : iconPath:  ") + text(iconPath) +
                              ", volumeName: " + text(volumeName) + ", rootDir: " + rootDir +
                              ", mountPoint: " + mountPoint +
                              ", volumeOwnerIn: " + text(volumeOwner) +
                              ", ownerId: " + text(ownerId);
    rDebug("tvlfs_mount argumnets: %s", description.c_str());

    args->isDaemon = true;
    args->isThreaded = true;
    args->isVerbose = true;
    args->idleTimeout = 0;
    args->fuseArgc = 0;
    VolumeOpts& opts = *args->opts;
    opts.idleTracking = false;
    opts.keyCheck = true;
    opts.forceDecode = false;
    opts.ownerCreate = false;
    opts.useStdin = false;
    opts.reverseEncryption = false;
    // A snapshot of the global flag; a later tvlfs_use_page_cache call leaves this mount as it is.
    opts.pageCache = gUsePageCache;

    buildFuseArguments(*args, text(volumeName));
    opts.rootDir = slashTerminate(rootDir);
    args->mountPoint = mountPoint;
    args->userKey = text(userKey);
    args->volumeOwner = text(volumeOwner);
    args->ownerId = text(ownerId);
    args->shareKeyId = text(shareKeyId);

    if (!prepareCipherRoot(rootDir)) return 1;
    rDebug("Root directory: %s", opts.rootDir.c_str());
    rDebug("Fuse arguments: %s", args->toString().c_str());

    fuse_operations operations = volumeOperations();
    openssl_init(true);

    auto ctx = std::make_shared<VolumeContext>();
    // Current from here on; cleanupVolume reaches the volume only through currentVolume.
    setCurrentVolume(ctx);
    MountRecord& record = ctx->mount;
    record.iconPath = text(iconPath);
    record.volumeName = text(volumeName);
    record.rootDir = rootDir;
    record.mountPoint = mountPoint;
    record.userKey = text(userKey);
    record.volumeOwner = text(volumeOwner);
    record.ownerId = text(ownerId);
    record.callbacks = callbacks;
    // ownerCreate was set to false above, so this value is false.
    ctx->publicFilesystem = opts.ownerCreate;
    record.shareKey = text(shareKey);
    record.shareKeyId = text(shareKeyId);
    guserInitiatedUnmount = false;

    std::string ownerName;
    // The key length passed is strlen of userKey, or 0 when no key is given.
    std::shared_ptr<VolumeRoot> root =
        initFS(ctx.get(), args->opts, userKey, userKey ? static_cast<int>(strlen(userKey)) : 0,
               text(volumeOwner), text(ownerId), shareKey, text(shareKeyId), ownerName);
    // Written before the root check, so the caller gets a strdup copy of the owner even when
    // initFS fails, and must free it with free.
    if (volumeOwnerOut) *volumeOwnerOut = strdup(text(volumeOwner));
    if (!root) return 1;

    // When serveVolume remounts after an unexpected end, it passes the keys it copied from the
    // ending mount here.
    if (keyMap) root->rootNode->getFSConfig()->replaceKeys(*keyMap);

    // As with the cipher root, only the last path level is created.
    if (!isDirectory(mountPoint)) {
        rDebug("Unable to locate mount point, will try to create.");
        if (mkdir(mountPoint, 0700) != 0) {
            perror("Unable to create directory: ");
            return 1;
        }
    }

    record.volumeRoot = root;
    ctx->setRoot(root->rootNode);
    ctx->args = args;
    ctx->opts = args->opts;
    record.threadStarted = false;
    record.fuseInstance = nullptr;
    record.fuseMountPoint = mountPoint;
    if (callbacks) record.notify = callbacks->notify;

    // ctx.get() becomes the private data that vol_init and requestContext read. The shared_ptrs
    // held by the current volume and the FUSE thread keep it alive.
    struct fuse* instance = fuse_new(&args->fuseArgs, &operations, sizeof(operations), ctx.get());
    // fuse_new has consumed the list. fuseArgv is cleared along with it because it points into the
    // strings just freed.
    fuse_opt_free_args(&args->fuseArgs);
    args->fuseArgv.fill(nullptr);
    args->fuseArgc = 0;
    if (instance == nullptr) {
        rError("Failure on fuse_new");
        return 1;
    }
    // Paired with fuseInstanceDestroyed on each path below that destroys the instance.
    fuseInstanceCreated();
    if (fuse_mount(instance, mountPoint) != 0) {
        rError("Failure on fuse_mount");
        fuse_destroy(instance);
        fuseInstanceDestroyed();
        return 1;
    }
    record.fuseInstance = instance;

    // Set before the thread exists, so a concurrent mount is already refused from here on. It is
    // reset if std::thread throws.
    fuseThreadRunning = true;
    try {
        record.fuseThread = std::thread(fuseThread, ctx);
    } catch (const std::system_error&) {
        fuseThreadRunning = false;
        rError("Failed to create fuse thread");
        fuse_unmount(instance);
        fuse_destroy(instance);
        fuseInstanceDestroyed();
        record.fuseInstance = nullptr;
        return 1;
    }
    record.threadStarted = true;
    return 0;
}

void serveVolume(const std::shared_ptr<VolumeContext>& ctx) {
    fuseThreadRunning = true;
    rDebug("Fuse Thread has started. Starting fuse_loop_mt");
    MountRecord& record = ctx->mount;
    // Blocks until the session ends, for example when the volume is unmounted.
    int result = fuse_loop_mt(record.fuseInstance, 0);
    if (result < 0) {
        rError("Failed to on call to fuse_loop_mt");
        perror("fuse_loop");
    }
    // Before libfuse frees the node table that invalidations look paths up in.
    ctx->stopCacheInvalidation();

    FSConfig::KeyMap loadedKeys;
    // Keys are copied only when the end was not requested, so that they can be handed to the
    // remount below.
    if (!guserInitiatedUnmount) {
        int errorCode = 0;
        std::shared_ptr<DirNode> root = ctx->getRoot(&errorCode);
        if (root && root->getFSConfig()) loadedKeys = root->getFSConfig()->copyKeys();
    }
    fuse_unmount(record.fuseInstance);
    fuse_destroy(record.fuseInstance);
    fuseInstanceDestroyed();
    record.fuseInstance = nullptr;

    // A loop end the host did not request, and that was not a failure, triggers a remount with the
    // saved arguments and keys. volumeOwnerOut is null because no caller waits for it.
    if (result >= 0 && !guserInitiatedUnmount) {
        // Cleared first because mountVolume returns 1 while it is set.
        fuseThreadRunning = false;
        {
            std::lock_guard<std::mutex> lock(gRetiredThreadsLock);
            // Moved out before the remount replaces the current volume, because this thread is
            // still running and its own handle cannot be joined here.
            gRetiredThreads.push_back(std::move(record.fuseThread));
        }
        int remount = tvlfs_mount_with_deks(
            record.iconPath.c_str(), record.volumeName.c_str(), record.rootDir.c_str(),
            record.mountPoint.c_str(), record.userKey.c_str(), record.volumeOwner.c_str(),
            record.ownerId.c_str(), record.shareKey.c_str(), record.shareKeyId.c_str(), nullptr,
            record.callbacks, loadedKeys.empty() ? nullptr : &loadedKeys);
        // On success the new mount's thread carries on, and this thread just ends. On failure the
        // flag ends false below.
        if (remount == 0) return;
    }
    fuseThreadRunning = false;
}

// A non-zero join waits for the current and retired FUSE threads, and zero detaches them. The
// threads are handled before the root, memory pools, OpenSSL state and user key are released and
// the current volume is cleared.
void cleanupVolume(int join) {
    std::shared_ptr<VolumeContext> ctx = currentVolume();
    if (!ctx) return;
    MountRecord& record = ctx->mount;
    if (record.fuseThread.joinable()) {
        if (join && record.threadStarted)
            record.fuseThread.join();
        else
            record.fuseThread.detach();
    }
    {
        std::lock_guard<std::mutex> lock(gRetiredThreadsLock);
        // Retired threads belong to earlier mounts. Joining one waits until its remount call has
        // returned.
        for (std::thread& retired : gRetiredThreads) {
            if (join)
                retired.join();
            else
                retired.detach();
        }
        gRetiredThreads.clear();
    }
    record.volumeRoot.reset();
    ctx->setRoot(nullptr);
    MemoryPool::destroyAll();
    openssl_shutdown(true);
    ctx->deleteUserKey();
    setCurrentVolume(nullptr);
}

}  // namespace

}  // namespace tvlfs

// Calls tvlfs_mount_with_deks with no key map, so the keys come from initFS alone.
extern "C" int tvlfs_mount(const char* iconPath, const char* volumeName, const char* rootDir,
                           const char* mountPoint, const char* userKey, const char* volumeOwner,
                           const char* ownerId, const char* shareKey, const char* shareKeyId,
                           char** volumeOwnerOut, tvlfs_cb* callbacks) {
    return tvlfs_mount_with_deks(iconPath, volumeName, rootDir, mountPoint, userKey, volumeOwner,
                                 ownerId, shareKey, shareKeyId, volumeOwnerOut, callbacks, nullptr);
}

extern "C" int tvlfs_mount_with_deks(const char* iconPath, const char* volumeName,
                                     const char* rootDir, const char* mountPoint,
                                     const char* userKey, const char* volumeOwner,
                                     const char* ownerId, const char* shareKey,
                                     const char* shareKeyId, char** volumeOwnerOut,
                                     tvlfs_cb* callbacks, const tvlfs_key_map* keyMap) {
    // 1 is the result both for mountVolume's own failures and as runGuarded's fallback.
    return tvlfs::runGuarded("tvlfs_mount", 1, [&] {
        return tvlfs::mountVolume(iconPath, volumeName, rootDir, mountPoint, userKey, volumeOwner,
                                  ownerId, shareKey, shareKeyId, volumeOwnerOut, callbacks, keyMap);
    });
}

// Call this before an unmount the host requests, so that serveVolume does not remount. Every new
// mount resets it to false.
extern "C" void tvlfs_allow_unmount(int value) {
    tvlfs::guserInitiatedUnmount = value != 0;
}

// Takes effect at the next mount.
extern "C" void tvlfs_use_page_cache(int value) {
    tvlfs::gUsePageCache = value != 0;
}

extern "C" void tvlfs_cleanup(int join) {
    tvlfs::runGuarded("tvlfs_cleanup", [&] { tvlfs::cleanupVolume(join); });
}
