/*
 * A FileIO over one host file, read and written by offset with pread and pwrite. open reuses the
 * current descriptor unless writing is newly wanted; it then opens a read-write descriptor and
 * parks the old one in oldfd_ until the next reopen or destruction. getSize caches the lstat size,
 * a successful write can grow that cache, and truncate sets it, while failed writes and truncates
 * mark it unknown. open, getAttr and truncate return negative errno values on failure; write
 * returns false.
 */
#include "RawFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "Assert.h"
#include "BlockLayout.h"

namespace tvlfs {

namespace {

const rel::Interface RawFileIOInterface("FileIO/Raw", 1, 0, 0);

bool wantsWrite(int flags) {
    return (flags & O_WRONLY) != 0 || (flags & O_RDWR) != 0;
}

// Opens a file the owner may not write to by granting owner read/write for the moment of the
// open and putting the mode back whatever the result.
int openWithPermissionWorkaround(const std::string& name, int openFlags) {
    rDebug("using readonly workaround for open");
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        const int error = errno;
        rInfo("can't stat file %s", name.c_str());
        errno = error;
        return -1;
    }
    ::chmod(name.c_str(), st.st_mode | 0600);
    const int fd = ::open(name.c_str(), openFlags);
    // Saved before the second chmod, which may change errno, so the caller sees open's own error.
    const int error = errno;
    ::chmod(name.c_str(), st.st_mode);
    errno = error;
    return fd;
}

}  // namespace

RawFileIO::RawFileIO() = default;

RawFileIO::RawFileIO(const std::string& fileName) : name_(fileName) {}

RawFileIO::~RawFileIO() {
    if (oldfd_ >= 0) ::close(oldfd_);
    if (fd >= 0) ::close(fd);
}

rel::Interface RawFileIO::interface() const {
    return RawFileIOInterface;
}

void RawFileIO::setFileName(const char* fileName) {
    name_ = fileName;
}

const char* RawFileIO::getFileName() const {
    return name_.c_str();
}

int RawFileIO::open(int flags) {
    const bool requestWrite = wantsWrite(flags);
    rDebug("open call for %s file %s", requestWrite ? "writable" : "read only", name_.c_str());
    // A descriptor opened for writing also serves read-only requests; a read-only descriptor is
    // replaced when writing is asked for.
    if (fd >= 0 && (canWrite || !requestWrite)) {
        rDebug("using existing file descriptor");
        return fd;
    }
    // A link planted in place of a stored file is never followed.
    const int openFlags = (requestWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    int newFd = ::open(name_.c_str(), openFlags);
    rDebug("open file with flags %i, result = %i", openFlags, newFd);
    // Only EACCES is retried, through the temporary chmod; every other error is returned as it is.
    if (newFd < 0 && errno == EACCES) newFd = openWithPermissionWorkaround(name_, openFlags);
    if (newFd < 0) {
        const int error = errno;
        rError("::open error: %s", std::strerror(error));
        rError("file %s open failure: %i", name_.c_str(), -error);
        return -error;
    }
    if (oldfd_ >= 0) {
        rError("leaking FD?: oldfd = %i, fd = %i, newfd = %i", oldfd_, fd, newFd);
        // Only the descriptor just replaced stays reachable; an older one would leak.
        ::close(oldfd_);
    }
    canWrite = requestWrite;
    // The replaced descriptor stays open here. It is closed on the next reopen or in the
    // destructor.
    oldfd_ = fd;
    fd = newFd;
    return fd;
}

int RawFileIO::getAttr(struct stat* stbuf) {
    if (::lstat(name_.c_str(), stbuf) != 0) {
        const int error = errno;
        rInfo("getAttr error on %s: %s", name_.c_str(), std::strerror(error));
        return -error;
    }
    return 0;
}

int64_t RawFileIO::getSize() {
    // Once the size is known it is served without a stat, until a failed write or a failed
    // truncate clears it. A failed lstat returns -1 and caches nothing.
    if (knownSize_) return fileSize_;
    struct stat st;
    if (::lstat(name_.c_str(), &st) != 0) return -1;
    fileSize_ = st.st_size;
    knownSize_ = true;
    return fileSize_;
}

ssize_t RawFileIO::read(const IORequest& req) {
    if (fd < 0) {
        rError("Attempt to read with invalid file descriptor");
        return -1;
    }
    const ssize_t result = ::pread(fd, req.data, static_cast<size_t>(req.length), req.offset);
    if (result < 0) {
        rInfo("read failed at offset %lli for %i bytes: %s", static_cast<long long>(req.offset),
              req.length, std::strerror(errno));
    }
    return result;
}

bool RawFileIO::write(const IORequest& req) {
    rAssert(fd >= 0);
    rAssert(true == canWrite);
    int64_t end = 0;
    if (req.offset < 0 || req.length < 0) return writeFailed(EINVAL);
    // end, filled by BlockLayout::rangeEnd, is compared with the cached size below; when rangeEnd
    // reports failure the write is refused with EFBIG before any byte is written.
    if (!BlockLayout::rangeEnd(req.offset, req.length, std::numeric_limits<int64_t>::max(), end))
        return writeFailed(EFBIG);
    constexpr int MaxAttempts = 10;
    const unsigned char* data = req.data;
    int64_t offset = req.offset;
    size_t remaining = static_cast<size_t>(req.length);
    // A short pwrite is resumed from where it stopped, up to ten calls in all. For example, if
    // pwrite writes 1000 of 4096 bytes, the next call starts at offset + 1000 with 3096 bytes
    // left.
    for (int attempt = 0; attempt < MaxAttempts && remaining > 0; ++attempt) {
        const ssize_t written = ::pwrite(fd, data, remaining, offset);
        if (written < 0) {
            ErrnoKeeper keepCause;
            knownSize_ = false;
            rInfo("write failed at offset %lli for %i bytes: %s", static_cast<long long>(offset),
                  static_cast<int>(remaining), std::strerror(errno));
            return false;
        }
        data += written;
        offset += written;
        remaining -= static_cast<size_t>(written);
    }
    if (remaining > 0) {
        rError("Write error: wrote %i bytes of %i, max retries reached\n",
               req.length - static_cast<int>(remaining), req.length);
        knownSize_ = false;
        return writeFailed(EIO);
    }
    // The cached size only grows; a write inside the file leaves it as it is, and an unknown size
    // stays unknown.
    if (knownSize_ && end > fileSize_) fileSize_ = end;
    return true;
}

int RawFileIO::truncate(int64_t size) {
    if (size < 0) return -EINVAL;
    // With a writable descriptor the file is cut through that descriptor; otherwise it is cut by
    // path, which also works for a file that was never opened.
    const int result =
        (fd >= 0 && canWrite) ? ::ftruncate(fd, size) : ::truncate(name_.c_str(), size);
    if (result != 0) {
        const int error = errno;
        rInfo("truncate failed for %s (%i) size %lli, error %s", name_.c_str(), fd,
              static_cast<long long>(size), std::strerror(error));
        knownSize_ = false;
        return -error;
    }
    fileSize_ = size;
    knownSize_ = true;
    return 0;
}

bool RawFileIO::isWritable() const {
    return canWrite;
}

bool RawFileIO::isOpen() const {
    return fd >= 0;
}

}  // namespace tvlfs
