#pragma once

#include "FileIO.h"
#include "common/SecureBuffer.h"

namespace tvlfs {

// Turns arbitrary byte ranges into whole-block requests for the layer below, keeping the
// plain form of the last block read or written, padding grown files and truncating inside a
// block. A write or truncate that fails leaves the file's size and content as they were.
class BlockFileIO : public FileIO {
public:
    BlockFileIO(int blockSize, bool allowHoles);
    ~BlockFileIO() override;

    int blockSize() const override;
    ssize_t read(const IORequest& req) override;
    bool write(const IORequest& req) override;

protected:
    // Sets the plain size: re-codes the block that becomes the last one and has the storage
    // below cut or extended through truncateStorage. 0 or -errno.
    int truncateBlocks(int64_t size);
    // Makes the storage below hold exactly plainSize plain bytes. 0 or -errno.
    virtual int truncateStorage(int64_t plainSize) = 0;

    // Zero-fills from oldSize up to newSize.
    bool padFile(int64_t oldSize, int64_t newSize, bool forceWrite);

    // Called with block-aligned offsets and at most one block.
    virtual ssize_t readOneBlock(const IORequest& req) = 0;
    virtual bool writeOneBlock(const IORequest& req) = 0;
    // Called with a block-aligned offset and a whole number of blocks, so that a layer can move
    // them in one transfer; the default takes them one block at a time. A read returns the
    // bytes before the end of file or the first block that fails, or the error of the first.
    virtual ssize_t readWholeBlocks(const IORequest& req);
    virtual bool writeWholeBlocks(const IORequest& req);

    ssize_t cacheReadOneBlock(const IORequest& req);
    bool cacheWriteOneBlock(const IORequest& req);
    void clearCache();

    int _blockSize;
    bool allowHoles_;

private:
    // The plain bytes from the start of the first block a growing change touches up to the old
    // end of file: growing re-codes that block, so undoing needs its old plain form.
    struct GrowthUndo {
        int64_t start = 0;
        int64_t oldSize = 0;
        bool complete = false;
        tolvarin::common::SecureBuffer bytes;
    };
    GrowthUndo saveBeforeGrowth(int64_t firstTouched, int64_t oldSize);
    void undoGrowth(GrowthUndo& undo);

    bool writeBlocks(const IORequest& req, int64_t fileSize);
    int growTo(int64_t oldSize, int64_t size);
    int shrinkTo(int64_t size);
    // Writes length bytes of plain at a block start without changing plain.
    bool rewriteBlock(int64_t start, const tolvarin::common::SecureBuffer& plain, int length);

    int64_t cacheOffset_ = 0;
    int cacheLength_ = 0;
    tolvarin::common::SecureBuffer cacheData_;
};

}  // namespace tvlfs
