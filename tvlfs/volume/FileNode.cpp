/*
 * Implements FileNode so that every public call takes the node's mutex and then picks a layer for
 * that call: the decrypting CipherFileIO when it exists and the caller may see plaintext, else the
 * RawFileIO over the stored file. The cipher layer is built lazily by the first unblocked call. It
 * is rebuilt over the same raw layer after any write, truncate or allocation that went through the
 * raw layer, so its header state never outlives a raw change. The private *Locked helpers expect
 * the mutex to be held already, which lets open with O_TRUNC combine steps under one lock.
 */
#include "FileNode.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <openssl/crypto.h>

#include "Assert.h"
#include "BlockLayout.h"
#include "FileUtils.h"
#include "ProcessPolicy.h"

namespace tvlfs {

namespace {

// Plaintext growth in allocatePlaintext writes zeros 64 KiB at a time.
constexpr int kZeroChunk = 64 * 1024;

// The engine's host keeps its own umask; the kernel already applied the caller's to mode.
int applyCallersMode(const std::string& path, mode_t mode) {
    // Only the permission bits (07777) are passed to chmod. The result is 0 or the negative errno.
    return ::chmod(path.c_str(), mode & 07777) == 0 ? 0 : -errno;
}

void wipe(std::string& text) {
    // OPENSSL_cleanse overwrites the characters in a way the compiler may not drop, so names do
    // not linger in freed memory. Capacity beyond size is not touched.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// Switches the effective user and group ids for the lifetime of the object.
class EffectiveIdentity {
public:
    // An id of 0 is left alone, so the object never switches to root. The group goes first because
    // setegid needs privileges that a changed euid may already have given up.
    EffectiveIdentity(uid_t uid, gid_t gid) {
        if (gid != 0) {
            oldGid_ = getegid();
            gidChanged_ = setegid(gid) == 0;
        }
        if (uid != 0) {
            oldUid_ = geteuid();
            uidChanged_ = seteuid(uid) == 0;
        }
    }
    // Restores in reverse order, uid first, so the regained privilege allows restoring the group.
    // Only ids that really switched are restored, and failures are ignored.
    ~EffectiveIdentity() {
        if (uidChanged_) (void)seteuid(oldUid_);
        if (gidChanged_) (void)setegid(oldGid_);
    }
    EffectiveIdentity(const EffectiveIdentity&) = delete;
    EffectiveIdentity& operator=(const EffectiveIdentity&) = delete;

private:
    uid_t oldUid_ = 0;
    gid_t oldGid_ = 0;
    bool uidChanged_ = false;
    bool gidChanged_ = false;
};

}  // namespace

FileNode::FileNode(DirNode* parent, std::shared_ptr<FSConfig> cfg, const char* plaintextName,
                   const char* cipherName_)
    : fsConfig_(std::move(cfg)), pname_(plaintextName), cname_(cipherName_), parent_(parent) {
    Lock lock(mutex_);
    rawIO_ = std::make_shared<RawFileIO>(cname_);
    // A node created for a blocked process starts with the raw layer only.
    loadKeysAndSetupCiphers(isBlockedProcess());
}

FileNode::~FileNode() {
    try {
        // Settles the cipher layer's verdict unless the stored file is about to be removed anyway.
        // Errors are logged, because a destructor must not throw.
        if (io_ && !removeStoredFile_) io_->rememberVerdict();
    } catch (const std::exception& error) {
        rWarning("unable to settle %s: %s", cname_.c_str(), error.what());
    }
    // ENOENT counts as done, since the stored file is already gone.
    if (removeStoredFile_ && ::unlink(cname_.c_str()) != 0 && errno != ENOENT)
        rWarning("unable to remove unlinked file %s: %s", cname_.c_str(), strerror(errno));
    wipe(pname_);
    wipe(cname_);
    io_.reset();
}

void FileNode::loadKeysAndSetupCiphers(bool blockedCaller) {
    // Does nothing after the first success. A blocked caller never builds the cipher layer, so a
    // later unblocked call still can.
    if (ciphersSetUp_ || blockedCaller) return;
    io_ = std::make_shared<CipherFileIO>(rawIO_, fsConfig_);
    ciphersSetUp_ = true;
}

std::string FileNode::cipherName() const {
    Lock lock(mutex_);
    return cname_;
}

std::string FileNode::plaintextName() const {
    Lock lock(mutex_);
    return pname_;
}

std::string FileNode::plaintextParent() const {
    Lock lock(mutex_);
    return parentDirectory(pname_);
}

void FileNode::removeStoredFileWhenReleased() {
    Lock lock(mutex_);
    removeStoredFile_ = true;
}

FileIO& FileNode::layerFor(bool blockedCaller, bool honourBlacklist) {
    loadKeysAndSetupCiphers(blockedCaller);
    // Blacklisted names are served raw only when honourBlacklist is set; truncate and sync pass
    // false.
    if (blockedCaller || !io_ || (honourBlacklist && isBlackListed(pname_))) return *rawIO_;
    return *io_;
}

void FileNode::forgetDecryptingStateAfterRawChange(const FileIO& usedLayer) {
    // Only a change made through the raw layer discards the cipher layer, and only when one
    // exists. The new layer shares the same rawIO_.
    if (io_ && &usedLayer == rawIO_.get()) io_ = std::make_shared<CipherFileIO>(rawIO_, fsConfig_);
}

bool FileNode::setName(const char* plaintextName, const char* cipherName_, uint64_t iv,
                       bool setIVFirst) {
    Lock lock(mutex_);
    loadKeysAndSetupCiphers(isBlockedProcess());
    rDebug("calling setIV on %s", cipherName_ ? cipherName_ : "(null)");
    // A cipher name reaches only the top layer, io_ when present and rawIO_ otherwise. A null name
    // keeps the current one.
    auto takeNames = [&] {
        if (plaintextName) pname_ = plaintextName;
        if (cipherName_) {
            cname_ = cipherName_;
            if (io_)
                io_->setFileName(cipherName_);
            else
                rawIO_->setFileName(cipherName_);
        }
    };
    // With setIVFirst the IV is handed over before any name changes, so a failure leaves the node
    // untouched.
    if (setIVFirst) {
        if (!passExternalIV(iv)) return false;
        takeNames();
        return true;
    }
    // Otherwise the names change first, and the old ones are restored, in the node and in its top
    // layer, if the IV is refused.
    std::string oldPlain = pname_, oldCipher = cname_;
    takeNames();
    if (!passExternalIV(iv)) {
        pname_ = oldPlain;
        cname_ = oldCipher;
        if (io_)
            io_->setFileName(oldCipher.c_str());
        else
            rawIO_->setFileName(oldCipher.c_str());
        return false;
    }
    return true;
}

void FileNode::storedFileReplaced() {
    Lock lock(mutex_);
    // The open state and access mode are read from the old raw layer before it is replaced,
    // because the new one starts closed.
    const bool wasOpen = rawIO_->isOpen();
    const bool writable = rawIO_->isWritable();
    rawIO_ = std::make_shared<RawFileIO>(cname_);
    if (io_) io_ = std::make_shared<CipherFileIO>(rawIO_, fsConfig_);
    if (!wasOpen) return;
    FileIO& top = io_ ? static_cast<FileIO&>(*io_) : *rawIO_;
    // A failed reopen is only logged, and the node keeps its new, closed layers.
    if (top.open(writable ? O_RDWR : O_RDONLY) < 0)
        rWarning("unable to reopen replaced file %s", cname_.c_str());
}

int FileNode::mknod(mode_t mode, dev_t rdev, uid_t uid, gid_t gid) {
    Lock lock(mutex_);
    int result = 0;
    {
        // The entry is created under the caller's ids so that it belongs to them. The identity is
        // dropped at the end of this block, before logging.
        EffectiveIdentity identity(uid, gid);
        if (S_ISREG(mode)) {
            // O_EXCL makes an existing stored file fail with EEXIST instead of being reused.
            // fchmod then sets the exact permission bits that the umask may have cleared.
            int fd = ::open(cname_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
            if (fd >= 0) {
                if (::fchmod(fd, mode & 07777) != 0) result = -errno;
                ::close(fd);
            } else {
                result = -errno;
            }
        } else if (S_ISFIFO(mode)) {
            result = ::mkfifo(cname_.c_str(), mode) == 0 ? applyCallersMode(cname_, mode) : -errno;
        } else {
            result =
                ::mknod(cname_.c_str(), mode, rdev) == 0 ? applyCallersMode(cname_, mode) : -errno;
        }
    }
    if (result != 0) rDebug("mknod error: %s", strerror(-result));
    return result;
}

int FileNode::open(int flags) {
    Lock lock(mutex_);
    int fd = io_ ? io_->open(flags) : rawIO_->open(flags);
    if (fd < 0 || (flags & O_TRUNC) == 0) return fd;
    // The file is emptied under the same lock as the open, so no other call sees the old contents
    // in between. A truncate error is returned in place of the descriptor.
    int result = truncateLocked(0);
    return result < 0 ? result : fd;
}

int FileNode::getAttr(struct stat* stbuf, bool blockedCaller) {
    Lock lock(mutex_);
    return layerFor(blockedCaller, true).getAttr(stbuf);
}

int64_t FileNode::getSize() {
    Lock lock(mutex_);
    return layerFor(isBlockedProcess(), true).getSize();
}

ssize_t FileNode::read(int64_t offset, unsigned char* data, int size, bool blockedCaller) {
    Lock lock(mutex_);
    IORequest req;
    req.offset = offset;
    req.length = size;
    req.data = data;
    return layerFor(blockedCaller, true).read(req);
}

bool FileNode::write(int64_t offset, unsigned char* data, int size, bool blockedCaller) {
    Lock lock(mutex_);
    return writeLocked(offset, data, size, blockedCaller);
}

bool FileNode::append(unsigned char* data, int size, bool blockedCaller) {
    Lock lock(mutex_);
    // The end comes from the layer the write will use: the plaintext size for a plaintext caller
    // and the stored size for a blocked one. A negative size fails the append.
    const int64_t end = layerFor(blockedCaller, true).getSize();
    return end >= 0 && writeLocked(end, data, size, blockedCaller);
}

bool FileNode::writeBack(int64_t offset, unsigned char* data, int size) {
    Lock lock(mutex_);
    const int64_t end = layerFor(false, true).getSize();
    if (end < 0) return false;
    // For example, with a file size of 100, offset 90 and size 4096, only 10 bytes are written. An
    // offset at or past the end writes nothing and still succeeds.
    if (offset >= end) return true;
    return writeLocked(offset, data, static_cast<int>(std::min<int64_t>(size, end - offset)),
                       false);
}

bool FileNode::writeLocked(int64_t offset, unsigned char* data, int size, bool blockedCaller) {
    rInfo("FileNode::write offset %lli, data size %i", static_cast<long long>(offset), size);
    IORequest req;
    req.offset = offset;
    req.length = size;
    req.data = data;
    FileIO& layer = layerFor(blockedCaller, true);
    bool written = layer.write(req);
    // Runs whether or not the write succeeded, since a failed raw write may still have changed the
    // stored file.
    forgetDecryptingStateAfterRawChange(layer);
    return written;
}

int FileNode::truncate(int64_t size) {
    Lock lock(mutex_);
    return truncateLocked(size);
}

int FileNode::truncateLocked(int64_t size) {
    // The blacklist is ignored here, so a blacklisted name that has a cipher layer is truncated
    // through it.
    FileIO& layer = layerFor(isBlockedProcess(), false);
    // An empty file stays empty (no header of its own) when it is emptied again.
    if (size == 0 && layer.getSize() == 0) return 0;
    int result = layer.truncate(size);
    forgetDecryptingStateAfterRawChange(layer);
    return result;
}

int FileNode::allocate(int mode, int64_t offset, int64_t length) {
    if (mode != 0 && mode != FALLOC_FL_KEEP_SIZE) return -EOPNOTSUPP;
    if (offset < 0 || length <= 0) return -EINVAL;
    // Rejects ranges whose end plus the header would overflow int64_t, so the sums below cannot
    // wrap.
    if (offset > std::numeric_limits<int64_t>::max() - BlockLayout::HeaderSize - length)
        return -EFBIG;
    Lock lock(mutex_);
    FileIO& layer = layerFor(isBlockedProcess(), true);
    if (&layer != rawIO_.get()) return allocatePlaintext(mode, offset, length);
    int fd = rawIO_->open(O_RDWR);
    if (fd < 0) return fd;
    // The space is always reserved with FALLOC_FL_KEEP_SIZE. On a file system without fallocate,
    // only the reservation is skipped.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) != 0 && errno != EOPNOTSUPP)
        return -errno;
    // Growing through the layer keeps its idea of the size current.
    int result = 0;
    // For mode 0, the size then grows by a truncate, and only when the range ends past the current
    // end.
    if (mode == 0 && offset + length > rawIO_->getSize())
        result = rawIO_->truncate(offset + length);
    forgetDecryptingStateAfterRawChange(layer);
    return result;
}

int FileNode::allocatePlaintext(int mode, int64_t offset, int64_t length) {
    const int64_t size = io_->getSize();
    if (size < 0) return -EIO;
    int fd = rawIO_->open(O_RDWR);
    if (fd < 0) return fd;
    // The reservation starts at the stored offset that matches the plaintext offset and uses the
    // plaintext length.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, BlockLayout::storedOffset(offset), length) != 0 &&
        errno != EOPNOTSUPP)
        return -errno;
    const int64_t end = offset + length;
    if (mode == FALLOC_FL_KEEP_SIZE || end <= size) return 0;
    // Real zeros written like any data, so the new range is encrypted rather than a hole.
    std::vector<unsigned char> zeros(kZeroChunk);
    // For example, size 10000 and end 150000 give writes of 65536 bytes at 10000, 65536 at 75536
    // and 8928 at 141072.
    for (int64_t at = size; at < end; at += kZeroChunk) {
        const int chunk = static_cast<int>(std::min<int64_t>(kZeroChunk, end - at));
        std::fill_n(zeros.begin(), chunk, 0);
        // Cleared first, so a failure that sets no errno is reported as EIO.
        errno = 0;
        if (!io_->write(IORequest{at, chunk, zeros.data()})) {
            const int error = errno != 0 ? errno : EIO;
            // A failed write cuts the plaintext back to its size before the call, which drops the
            // zeros already written.
            io_->truncate(size);
            return -error;
        }
    }
    return 0;
}

int FileNode::sync(bool /*dataOnly*/) {
    Lock lock(mutex_);
    FileIO& layer = layerFor(isBlockedProcess(), false);
    int fd = layer.open(O_RDONLY);
    if (fd < 0) return fd;
    return ::fsync(fd) == 0 ? 0 : -errno;
}

int FileNode::flush(bool* storedCopyFlushed) {
    Lock lock(mutex_);
    *storedCopyFlushed = false;
    int fd = io_ ? io_->open(O_RDONLY) : rawIO_->open(O_RDONLY);
    if (fd < 0) return fd;
    // Closing a duplicate runs the close-time work of the file system below while the node's own
    // descriptor stays open.
    int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate == -1) return -errno;
    if (close(duplicate) == -1) return -errno;
    *storedCopyFlushed = io_ && io_->flushed();
    return 0;
}

// The header calls come from the desktop side while FUSE workers may use the same node,
// so they are serialised with the node's I/O.
bool FileNode::readHeader() {
    Lock lock(mutex_);
    // Each header query answers false when the node has no cipher layer.
    return io_ && io_->readHeader(true);
}

bool FileNode::isCipherText() {
    Lock lock(mutex_);
    return io_ && io_->isCipherText();
}

bool FileNode::isDecipherableCipherText() {
    Lock lock(mutex_);
    return io_ && io_->isDecipherableCipherText();
}

bool FileNode::isUKEKEntryValid() {
    Lock lock(mutex_);
    return io_ && io_->isUKEKEntryValid();
}

bool FileNode::updateUKEKEntry() {
    Lock lock(mutex_);
    return io_ && io_->updateUKEKEntry();
}

bool FileNode::getFileInfo(unsigned& version, std::string& userId, std::string& shareKeyId) {
    Lock lock(mutex_);
    // Builds the cipher layer first, so a node used only by blocked callers can still be asked.
    loadKeysAndSetupCiphers(isBlockedProcess());
    userId.clear();
    shareKeyId.clear();
    // The ids were cleared above, so a false result leaves them empty. This path passes false to
    // readHeader, while readHeader() passes true.
    if (!io_ || !io_->readHeader(false)) return false;
    version = io_->getVersion();
    // Only a header of the current version carries ids; an older one reports its version with
    // empty ids.
    if (version == CipherHeaderLayout::VersionCurrent) {
        userId = io_->getUserId();
        shareKeyId = io_->getShareKeyId();
    }
    return true;
}

bool FileNode::updateCipherHeader(bool rewriteUserEntry) {
    Lock lock(mutex_);
    loadKeysAndSetupCiphers(isBlockedProcess());
    if (!io_) return false;
    // A file this volume cannot decipher is skipped and counted as success, so a migration moves
    // on.
    if (io_->isDecipherableCipherText()) return io_->updateCipherHeader(rewriteUserEntry);
    rDebug("File not owned by us. Skipping migration%s", pname_.c_str());
    return true;
}

}  // namespace tvlfs
