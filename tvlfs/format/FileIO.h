#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "CipherKey.h"
#include "Interface.h"

namespace tvlfs {

// One transfer between a caller's buffer and a file layer.
struct IORequest {
    int64_t offset = 0;
    int length = 0;
    unsigned char* data = nullptr;
};

// The interface every file layer (raw, block, cipher) shares.
class FileIO {
public:
    FileIO() = default;
    FileIO(const FileIO&) = delete;
    FileIO& operator=(const FileIO&) = delete;
    virtual ~FileIO();

    virtual rel::Interface interface() const = 0;
    virtual int blockSize() const;

    virtual void setFileName(const char* fileName) = 0;
    virtual const char* getFileName() const = 0;
    virtual bool setIV(uint64_t iv);

    // A descriptor >= 0, or -errno.
    virtual int open(int flags) = 0;
    virtual int getAttr(struct stat* stbuf) = 0;
    // -1 on failure.
    virtual int64_t getSize() = 0;
    // Bytes read, or negative.
    virtual ssize_t read(const IORequest& req) = 0;
    // True when every byte was written; false with errno saying why (ENOSPC, EFBIG, EIO ...).
    virtual bool write(const IORequest& req) = 0;
    // 0 or -errno.
    virtual int truncate(int64_t size) = 0;

    virtual bool isWritable() const = 0;
    virtual bool isOpen() const = 0;

    // For the encrypted layer; elsewhere no key and nothing to update.
    virtual CipherKey getFek();
    virtual bool updateCipherHeader(bool rewriteUserEntry);
};

// Ends a failed write the way FileIO::write reports it.
inline bool writeFailed(int error) {
    errno = error;
    return false;
}

// The -errno of the failure just reported, -EIO when nothing set errno.
inline int lastErrorCode() {
    return errno != 0 ? -errno : -EIO;
}

// Keeps errno across clean-up work after a failure, so the caller still sees the first cause.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

}  // namespace tvlfs
