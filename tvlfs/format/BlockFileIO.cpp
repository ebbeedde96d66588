/*
 * Maps byte-range reads, writes and truncates onto block-aligned requests for a subclass's
 * readOneBlock, writeOneBlock, readWholeBlocks, writeWholeBlocks and truncateStorage. An aligned
 * request of at most one block goes through a one-block cache holding the plain bytes of the last
 * block read or written. Longer or unaligned requests walk block by block: runs of whole blocks go
 * down in one call, and partial blocks are read, modified and rewritten in a pooled scratch block.
 * Writes past the end zero-pad the gap first. Writes or truncates that grow the file save the old
 * tail first, so that a failure can truncate back and rewrite it.
 */
#include "BlockFileIO.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Assert.h"
#include "BlockLayout.h"
#include "MemoryPool.h"

namespace tvlfs {

using tolvarin::common::SecureBuffer;

using BlockLayout::blockNumber;
using BlockLayout::blockStart;
using BlockLayout::maxPlainSize;
using BlockLayout::offsetInBlock;
using BlockLayout::rangeEnd;

namespace {

// A pool block borrowed for the duration of one call, taken on first use.
class ScratchBlock {
public:
    // No memory is taken here; zeroed() or data() allocates on first call, so paths that never
    // touch a partial block borrow nothing from the pool.
    explicit ScratchBlock(int size) : size_(size) {}
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    // Releases only if a block was ever taken, and does so on every return from the owning call,
    // early error returns included.
    ~ScratchBlock() {
        if (block_.data != nullptr) MemoryPool::release(block_);
    }

    // Clears all size_ bytes on each call, so each partial block starts from zeros rather than
    // from the previous block's bytes.
    unsigned char* zeroed() {
        if (block_.data == nullptr) block_ = MemoryPool::allocate(size_);
        std::memset(block_.data, 0, static_cast<size_t>(size_));
        return block_.data;
    }
    // Unlike zeroed(), this keeps whatever bytes the buffer already holds; callers overwrite the
    // part they use.
    unsigned char* data() {
        if (block_.data == nullptr) block_ = MemoryPool::allocate(size_);
        return block_.data;
    }

private:
    int size_;
    MemBlock block_;
};

}  // namespace

BlockFileIO::BlockFileIO(int blockSize, bool allowHoles)
    : _blockSize(blockSize), allowHoles_(allowHoles) {
    // offsetInBlock and blockNumber divide by the block size.
    rAssert(_blockSize > 1);
    // The cache is one block long, so every cached request must fit in _blockSize bytes.
    cacheData_ = tolvarin::common::SecureBuffer(static_cast<size_t>(_blockSize));
}

BlockFileIO::~BlockFileIO() = default;

int BlockFileIO::blockSize() const {
    return _blockSize;
}

void BlockFileIO::clearCache() {
    // The plain bytes are wiped, not just forgotten, and a length of 0 is what marks the cache
    // empty for cacheReadOneBlock.
    cacheData_.wipe();
    cacheLength_ = 0;
}

// A hit needs only the same offset; a miss always reads the whole block into the cache, so a
// later, longer request at that offset still gets everything the block holds.
ssize_t BlockFileIO::cacheReadOneBlock(const IORequest& req) {
    if (req.offset == cacheOffset_ && cacheLength_ > 0) {
        const int length = std::min(req.length, cacheLength_);
        std::memcpy(req.data, cacheData_.data(), static_cast<size_t>(length));
        return length;
    }
    // Wiped only when it holds something, since the read below overwrites the buffer anyway.
    if (cacheLength_ > 0) clearCache();

    IORequest blockReq{req.offset, _blockSize, cacheData_.data()};
    const ssize_t result = readOneBlock(blockReq);
    // End of file (0) or an error passes through unchanged and leaves the cache empty.
    if (result <= 0) return result;
    cacheOffset_ = req.offset;
    cacheLength_ = static_cast<int>(result);
    // With 4096-byte blocks and a last block of 100 bytes, a request for 4096 returns 100.
    const int length = std::min(req.length, cacheLength_);
    std::memcpy(req.data, cacheData_.data(), static_cast<size_t>(length));
    return length;
}

bool BlockFileIO::cacheWriteOneBlock(const IORequest& req) {
    // The cache keeps the plain form, so it is filled before the lower layer sees the data.
    clearCache();
    std::memcpy(cacheData_.data(), req.data, static_cast<size_t>(req.length));
    cacheOffset_ = req.offset;
    cacheLength_ = req.length;
    // The copy above comes first because the layer below may code req.data in place.
    const bool ok = writeOneBlock(req);
    // The cache must not keep bytes that the storage may not hold.
    if (!ok) clearCache();
    return ok;
}

// Returns the bytes read, 0 at or past the end, or a negative errno only when nothing was read
// before the failure.
ssize_t BlockFileIO::read(const IORequest& req) {
    rAssert(_blockSize != 0);
    if (req.offset < 0 || req.length < 0) return -EINVAL;
    // Nothing can be stored beyond the largest size: reading there reads past the end.
    const int64_t limit = maxPlainSize(_blockSize);
    if (req.offset >= limit) return 0;
    // Clamped to end at maxPlainSize; taking the min with req.length keeps the value within int.
    const int length = static_cast<int>(std::min<int64_t>(req.length, limit - req.offset));

    int partialOffset = offsetInBlock(req.offset, _blockSize);
    int64_t blockNum = blockNumber(req.offset, _blockSize);
    // An aligned read of at most one block is a single cache lookup, which may return fewer bytes
    // at end of file.
    if (partialOffset == 0 && length <= _blockSize)
        return cacheReadOneBlock(IORequest{req.offset, length, req.data});

    ScratchBlock scratch(_blockSize);
    int remaining = length;
    unsigned char* out = req.data;
    ssize_t result = 0;
    while (remaining > 0) {
        const int64_t offset = blockStart(blockNum, _blockSize);
        if (partialOffset == 0 && remaining >= _blockSize) {
            // Whole blocks go straight into the caller's buffer in one transfer.
            const int whole = remaining - remaining % _blockSize;
            const ssize_t readSize = readWholeBlocks(IORequest{offset, whole, out});
            if (readSize < 0 && result == 0) return readSize;
            // Zero bytes, or an error after earlier bytes, ends the read with what was gathered.
            if (readSize <= 0) break;
            result += readSize;
            remaining -= static_cast<int>(readSize);
            out += readSize;
            // Only a short read can leave readSize off a block multiple, and that case breaks
            // below.
            blockNum += readSize / _blockSize;
            if (readSize < whole) break;
            continue;
        }
        // A partial block is read whole into scratch through the cache, and only the wanted slice
        // is copied out.
        IORequest blockReq{offset, _blockSize, scratch.data()};
        const ssize_t readSize = cacheReadOneBlock(blockReq);
        // An error before any byte was read is the read's error, not an end of file.
        if (readSize < 0 && result == 0) return readSize;
        if (readSize <= partialOffset) break;  // end of file, or an error on a later block

        // With partialOffset 100 and a full 4096-byte block, at most 3996 bytes come from this
        // block.
        const int cpySize = std::min(remaining, static_cast<int>(readSize) - partialOffset);
        rAssert(cpySize <= readSize);
        std::memcpy(out, blockReq.data + partialOffset, static_cast<size_t>(cpySize));

        result += cpySize;
        remaining -= cpySize;
        out += cpySize;
        ++blockNum;
        // Only the first block can start mid-block.
        partialOffset = 0;
        // A short block is the file's last.
        if (readSize < _blockSize) break;
    }
    return result;
}

ssize_t BlockFileIO::readWholeBlocks(const IORequest& req) {
    ssize_t result = 0;
    for (int done = 0; done < req.length; done += _blockSize) {
        const ssize_t readSize =
            readOneBlock(IORequest{req.offset + done, _blockSize, req.data + done});
        if (readSize < 0) return result == 0 ? readSize : result;
        result += readSize;
        // A short block marks end of file, so later blocks are not requested.
        if (readSize < _blockSize) break;
    }
    return result;
}

bool BlockFileIO::writeWholeBlocks(const IORequest& req) {
    // Stops at the first failed block; blocks before it stay written.
    for (int done = 0; done < req.length; done += _blockSize)
        if (!writeOneBlock(IORequest{req.offset + done, _blockSize, req.data + done})) return false;
    return true;
}

bool BlockFileIO::write(const IORequest& req) {
    rAssert(_blockSize != 0);
    // Writing nothing changes nothing; an empty file must not gain a header for it.
    if (req.length == 0) return true;
    // Failures return false through writeFailed, carrying the errno for the cause.
    if (req.offset < 0 || req.length < 0) return writeFailed(EINVAL);
    int64_t end = 0;
    // end must not pass maxPlainSize; otherwise the write fails with EFBIG.
    if (!rangeEnd(req.offset, req.length, maxPlainSize(_blockSize), end)) return writeFailed(EFBIG);
    const int64_t fileSize = getSize();
    if (fileSize < 0) return writeFailed(EIO);
    // A write that stays inside the file changes no size, so it needs no undo record.
    if (end <= fileSize) return writeBlocks(req, fileSize);

    // The record covers the block holding the earlier of the write's start and the old end, which
    // padding or the write will re-code.
    GrowthUndo undo = saveBeforeGrowth(req.offset, fileSize);
    if (writeBlocks(req, fileSize)) return true;
    undoGrowth(undo);
    return false;
}

bool BlockFileIO::writeBlocks(const IORequest& req, int64_t fileSize) {
    int64_t blockNum = blockNumber(req.offset, _blockSize);
    int partialOffset = offsetInBlock(req.offset, _blockSize);
    // For a 10000-byte file with 4096-byte blocks these are 2, 1808 and 2; for 8192 bytes they are
    // 2, 0 and 1.
    const int64_t lastFileBlock = blockNumber(fileSize, _blockSize);
    const int lastBlockSize = offsetInBlock(fileSize, _blockSize);
    const int64_t lastNonEmptyBlock = lastBlockSize == 0 ? lastFileBlock - 1 : lastFileBlock;

    // The gap from the old end to the write is zero-filled first; with forceWrite false, padFile
    // leaves the block holding req.offset for this write to fill.
    if (req.offset > fileSize && !padFile(fileSize, req.offset, false)) return false;

    // The fast path drops no stored bytes: it takes either a full block, or an aligned write to
    // the last block at least as long as what that block holds.
    if (partialOffset == 0 && req.length <= _blockSize &&
        (req.length == _blockSize || (blockNum == lastFileBlock && req.length >= lastBlockSize)))
        return cacheWriteOneBlock(req);

    ScratchBlock scratch(_blockSize);
    int remaining = req.length;
    unsigned char* in = req.data;
    while (remaining > 0) {
        if (partialOffset == 0 && remaining >= _blockSize) {
            // Whole blocks go down in one transfer; the cache keeps small writes' blocks only.
            const int whole = remaining - remaining % _blockSize;
            // Whole blocks bypass the cache, so a cached copy of any of them would be stale.
            clearCache();
            if (!writeWholeBlocks(IORequest{blockStart(blockNum, _blockSize), whole, in}))
                return false;
            remaining -= whole;
            in += whole;
            blockNum += whole / _blockSize;
            continue;
        }
        // A piece stops at the block end: with partialOffset 100 and 4096-byte blocks, at most
        // 3996 bytes.
        const int toCopy = std::min(remaining, _blockSize - partialOffset);
        IORequest blockReq{blockStart(blockNum, _blockSize), toCopy, in};
        // An aligned piece reaching the old end has no stored bytes after it to keep, so it is
        // written as given.
        const bool reachesEnd = partialOffset == 0 && blockReq.offset + toCopy >= fileSize;
        if (toCopy != _blockSize && !reachesEnd) {
            // Read-modify-write of a partial block.
            blockReq.data = scratch.zeroed();
            // Only blocks that hold data are read back; a block past the old end keeps zeros in
            // front of the written bytes.
            if (blockNum <= lastNonEmptyBlock) {
                blockReq.length = _blockSize;
                const ssize_t readSize = cacheReadOneBlock(blockReq);
                // Writing over a block that cannot be read would destroy the rest of it.
                if (readSize < 0) return writeFailed(EIO);
                // The block keeps its old length unless the write extends it: writing 10 bytes at
                // 100 into a 1808-byte block keeps 1808.
                blockReq.length = std::max(partialOffset + toCopy, static_cast<int>(readSize));
            } else {
                blockReq.length = partialOffset + toCopy;
            }
            std::memcpy(blockReq.data + partialOffset, in, static_cast<size_t>(toCopy));
        }
        if (!cacheWriteOneBlock(blockReq)) return false;
        remaining -= toCopy;
        in += toCopy;
        ++blockNum;
        partialOffset = 0;
    }
    return true;
}

BlockFileIO::GrowthUndo BlockFileIO::saveBeforeGrowth(int64_t firstTouched, int64_t oldSize) {
    GrowthUndo undo;
    undo.oldSize = oldSize;
    // With 4096-byte blocks, firstTouched 20000 and oldSize 10000 give start 8192, so 1808 bytes
    // are saved.
    undo.start = blockStart(blockNumber(std::min(firstTouched, oldSize), _blockSize), _blockSize);
    // A single request is at most an int long, so the part of it before the old end is too.
    const int64_t length = oldSize - undo.start;
    // complete stays false, so undoGrowth will only truncate and report the loss.
    if (length > INT_MAX) return undo;
    if (length > 0) {
        undo.bytes = SecureBuffer(static_cast<size_t>(length));
        IORequest req{undo.start, static_cast<int>(length), undo.bytes.data()};
        // Calls this class's read, bypassing any subclass override; a short read leaves complete
        // false.
        undo.complete = BlockFileIO::read(req) == length;
    } else {
        // The old end is block-aligned, so no old bytes share a block with the growth, and
        // truncating alone restores the file.
        undo.complete = true;
    }
    return undo;
}

void BlockFileIO::undoGrowth(GrowthUndo& undo) {
    ErrnoKeeper keepCause;
    // The cache may hold a block lying beyond oldSize.
    clearCache();
    // Without a complete saved tail, a rewrite would lose old bytes, so it is not attempted.
    if (truncateStorage(undo.oldSize) != 0 || !undo.complete) {
        rError("could not restore the previous %lli bytes after a failed change",
               static_cast<long long>(undo.oldSize));
        return;
    }
    if (undo.bytes.size() == 0) return;
    // The old end is the end again, so this rewrite grows nothing and needs no undo itself.
    IORequest req{undo.start, static_cast<int>(undo.bytes.size()), undo.bytes.data()};
    if (!BlockFileIO::write(req))
        rError("could not restore the last %i bytes before a failed change", req.length);
    // Cleared again so the rewrite's last block is not served from the cache.
    clearCache();
}

// Without holes, the gap gets zero blocks; forceWrite also writes the new partial last block,
// which truncating needs and a following write does not.
bool BlockFileIO::padFile(int64_t oldSize, int64_t newSize, bool forceWrite) {
    const int64_t oldLastBlock = blockNumber(oldSize, _blockSize);
    const int64_t newLastBlock = blockNumber(newSize, _blockSize);
    const int newBlockSize = offsetInBlock(newSize, _blockSize);
    const int oldBlockSize = offsetInBlock(oldSize, _blockSize);
    ScratchBlock scratch(_blockSize);

    // Both ends fall in one block; without forceWrite, the write that follows extends that block
    // itself.
    if (oldLastBlock == newLastBlock) {
        if (forceWrite && newBlockSize != 0) {
            IORequest req{blockStart(oldLastBlock, _blockSize), oldBlockSize, scratch.zeroed()};
            // The result is ignored: the buffer is zeroed, so a block that cannot be read is
            // padded as zeros.
            cacheReadOneBlock(req);
            // oldSize 100 and newSize 300 write the block back with 300 bytes: 100 old, then 200
            // zeros.
            req.length = newBlockSize;
            return cacheWriteOneBlock(req);
        }
        rDebug("optimization: not padding last block");
        return true;
    }

    int64_t blockNum = oldLastBlock;
    // The old last block is partial: it is rewritten full length, zeros after its data.
    if (oldBlockSize != 0) {
        rDebug("padding block %lli", static_cast<long long>(oldLastBlock));
        IORequest req{blockStart(oldLastBlock, _blockSize), oldBlockSize, scratch.zeroed()};
        cacheReadOneBlock(req);
        req.length = _blockSize;
        if (!cacheWriteOneBlock(req)) return false;
        ++blockNum;
    }
    // With holes allowed, the blocks in between are left unwritten.
    if (!allowHoles_) {
        for (; blockNum < newLastBlock; ++blockNum) {
            rDebug("padding block %lli", static_cast<long long>(blockNum));
            IORequest req{blockStart(blockNum, _blockSize), _blockSize, scratch.zeroed()};
            if (!cacheWriteOneBlock(req)) return false;
        }
    }
    // newBlockSize 0 means newSize is block-aligned, so no partial block remains to write.
    if (forceWrite && newBlockSize != 0) {
        IORequest req{blockStart(newLastBlock, _blockSize), newBlockSize, scratch.zeroed()};
        return cacheWriteOneBlock(req);
    }
    return true;
}

int BlockFileIO::truncateBlocks(int64_t size) {
    // A cached block may lie beyond the new end; it must not answer later reads.
    clearCache();
    if (size < 0) return -EINVAL;
    if (size > maxPlainSize(_blockSize)) return -EFBIG;
    const int64_t oldSize = getSize();
    if (oldSize < 0) return -EIO;
    if (size > oldSize) return growTo(oldSize, size);
    if (size == oldSize) return 0;
    return shrinkTo(size);
}

int BlockFileIO::growTo(int64_t oldSize, int64_t size) {
    // Growing by truncation re-codes only the block holding the old end, so the record starts
    // there.
    GrowthUndo undo = saveBeforeGrowth(oldSize, oldSize);
    // errno is cleared first so that any errno left behind comes from this growth.
    errno = 0;
    int result = padFile(oldSize, size, true) ? truncateStorage(size) : lastErrorCode();
    if (result == 0) return 0;
    errno = -result;
    undoGrowth(undo);
    return result;
}

int BlockFileIO::shrinkTo(int64_t size) {
    const int partialBlock = offsetInBlock(size, _blockSize);
    // An aligned size cuts between blocks, so no block needs re-coding.
    if (partialBlock == 0) return truncateStorage(size);

    // The block that becomes the last one is re-coded at its new length before the storage is
    // cut, and put back as it was when cutting fails.
    const int64_t start = blockStart(blockNumber(size, _blockSize), _blockSize);
    SecureBuffer old(static_cast<size_t>(_blockSize));
    const ssize_t readSize = cacheReadOneBlock(IORequest{start, _blockSize, old.data()});
    // The block that becomes the last must hold at least partialBlock bytes, or the shrink would
    // need data it cannot read.
    if (readSize < partialBlock) {
        rWarning("truncate failure: read %i bytes, partial block of %i", static_cast<int>(readSize),
                 partialBlock);
        return -EIO;
    }
    errno = 0;
    if (!rewriteBlock(start, old, partialBlock)) {
        const int error = lastErrorCode();
        rWarning("truncate failure: read %i bytes, partial block of %i", static_cast<int>(readSize),
                 partialBlock);
        // Puts the block back at its old length; this result is not checked, and the first error
        // is returned.
        rewriteBlock(start, old, static_cast<int>(readSize));
        return error;
    }
    const int result = truncateStorage(size);
    // The cut failed after the block was shortened, so its old length is written back.
    if (result != 0) rewriteBlock(start, old, static_cast<int>(readSize));
    return result;
}

bool BlockFileIO::rewriteBlock(int64_t start, const SecureBuffer& plain, int length) {
    // The layer below may code the bytes it is given in place.
    ScratchBlock scratch(_blockSize);
    // Coding happens on this copy, so plain stays intact for another rewrite if this one fails.
    unsigned char* data = scratch.data();
    std::memcpy(data, plain.data(), static_cast<size_t>(length));
    return cacheWriteOneBlock(IORequest{start, length, data});
}

}  // namespace tvlfs
