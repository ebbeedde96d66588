/*
 * Tests the generic block layer through RecordingBlockIO, an in-memory subclass with 512-byte
 * blocks that supplies readOneBlock, writeOneBlock and truncateStorage over its own byte vector.
 * Each test drives the public read, write and truncate of BlockFileIO, then checks two things: the
 * block writes it handed down, in the `writes` log, and the resulting stored bytes. The tests
 * cover reads clipped at end of file, sparse writes with and without holes, read-modify-write of
 * partial blocks, truncation and cached blocks, failed growth, and offsets at the top of the
 * 64-bit range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "BlockFileIO.h"
#include "BlockLayout.h"

namespace tvlfs {

namespace {

// A block layer over memory that records every block the layer above hands down.
class RecordingBlockIO : public BlockFileIO {
public:
    // One block as the layer above passed it down: the requested offset and length plus a copy of
    // the bytes, taken before `bytes` is changed.
    struct BlockWrite {
        int64_t offset;
        int length;
        std::vector<unsigned char> data;
    };

    // The block size is fixed at 512, so every offset in these tests can be traced by hand;
    // allowHoles goes straight to the base class.
    RecordingBlockIO(bool allowHoles) : BlockFileIO(512, allowHoles) {}

    rel::Interface interface() const override { return rel::Interface("test", 1, 0, 0); }
    void setFileName(const char*) override {}
    const char* getFileName() const override { return "memory"; }
    int open(int) override { return 0; }
    int getAttr(struct stat*) override { return 0; }
    int64_t getSize() override { return static_cast<int64_t>(bytes.size()); }
    // Routes through the base class's truncateBlocks, which calls truncateStorage and, as the
    // truncate test expects, may hand down one rewritten partial last block.
    int truncate(int64_t size) override { return truncateBlocks(size); }
    bool isWritable() const override { return true; }
    bool isOpen() const override { return true; }

    // Backing store; its length is the file size that getSize reports, and writes past it
    // zero-fill the gap via resize.
    std::vector<unsigned char> bytes;
    std::vector<BlockWrite> writes;
    int blockReads = 0;
    // Block writes that would end beyond this fail as on a full disk.
    int64_t capacity = std::numeric_limits<int64_t>::max();

protected:
    // Called by the base class to cut or extend the stored bytes; new bytes from resize are zero.
    int truncateStorage(int64_t size) override {
        bytes.resize(static_cast<size_t>(size));
        return 0;
    }
    // Returns 0 at or past the end and a short count for the last partial block, e.g. a 512-byte
    // request at 512 over 700 stored bytes returns 188.
    ssize_t readOneBlock(const IORequest& req) override {
        ++blockReads;
        if (req.offset >= static_cast<int64_t>(bytes.size())) return 0;
        const int n =
            std::min<int64_t>(req.length, static_cast<int64_t>(bytes.size()) - req.offset);
        std::memcpy(req.data, bytes.data() + req.offset, static_cast<size_t>(n));
        return n;
    }
    bool writeOneBlock(const IORequest& req) override {
        // The check happens before anything is logged or stored, so a refused block leaves both
        // `writes` and `bytes` untouched; the test below expects errno ENOSPC after writeFailed.
        if (req.offset + req.length > capacity) return writeFailed(ENOSPC);
        writes.push_back(
            {req.offset, req.length, std::vector<unsigned char>(req.data, req.data + req.length)});
        // A block may start past the current end, e.g. block 1 over an empty store, so the store
        // is grown first.
        if (bytes.size() < static_cast<size_t>(req.offset + req.length))
            bytes.resize(req.offset + req.length);
        std::memcpy(bytes.data() + req.offset, req.data, static_cast<size_t>(req.length));
        return true;
    }
};

// The largest plain size of a file with 512-byte blocks.
int64_t largestPlainSize() {
    // Taken from BlockLayout so the range test uses the same limit as the code under test.
    return BlockLayout::maxPlainSize(512);
}

// Wraps a vector in an IORequest; the vector lives until the call returns, so the data pointer
// stays valid for the whole write.
bool writeAt(RecordingBlockIO& io, int64_t offset, std::vector<unsigned char> data) {
    return io.write(IORequest{offset, static_cast<int>(data.size()), data.data()});
}

}  // namespace

// With 700 stored bytes: a zero length gives 0, offset 800 is past the end and gives 0, 600+300 is
// clipped to 700-600 = 100, and 100+1024 is clipped to 600.
TEST(BlockFileIOTest, ReadsStopAtTheEndOfFile) {
    RecordingBlockIO io(true);
    io.bytes.assign(700, 7);
    unsigned char buffer[1024];
    EXPECT_EQ(io.read(IORequest{0, 0, buffer}), 0);
    EXPECT_EQ(io.read(IORequest{800, 100, buffer}), 0);
    EXPECT_EQ(io.read(IORequest{600, 300, buffer}), 100);
    EXPECT_EQ(io.read(IORequest{100, 1024, buffer}), 600);
}

// Offset 1000 lies in block 1 (512..1023) and the write ends at 1010, so with holes only block 1
// goes down: offset 512, length 1010-512 = 498, and its first 1000-512 = 488 bytes are zero.
TEST(BlockFileIOTest, SparseWriteLeavesAHoleOnlyWhenAllowed) {
    RecordingBlockIO holes(true);
    ASSERT_TRUE(writeAt(holes, 1000, std::vector<unsigned char>(10, 0xaa)));
    ASSERT_EQ(holes.writes.size(), 1u);
    EXPECT_EQ(holes.writes[0].offset, 512);
    EXPECT_EQ(holes.writes[0].length, 498);
    EXPECT_TRUE(std::all_of(holes.writes[0].data.begin(), holes.writes[0].data.begin() + 488,
                            [](unsigned char b) { return b == 0; }));

    // Without holes, the gap must be stored explicitly, so block 0 is written first as 512 zero
    // bytes and block 1 follows as the second write.
    RecordingBlockIO padded(false);
    ASSERT_TRUE(writeAt(padded, 1000, std::vector<unsigned char>(10, 0xaa)));
    ASSERT_EQ(padded.writes.size(), 2u);
    EXPECT_EQ(padded.writes[0].offset, 0);
    EXPECT_EQ(padded.writes[0].data, std::vector<unsigned char>(512, 0));
}

// Three bytes at 100 fall inside block 0, so the layer reads the whole block, overlays bytes
// 100..102, and writes all 512 back; bytes 99 and 103 keep their old value 1.
TEST(BlockFileIOTest, PartialWriteMergesWithTheExistingBlock) {
    RecordingBlockIO io(true);
    io.bytes.assign(1024, 1);
    ASSERT_TRUE(writeAt(io, 100, {9, 9, 9}));
    ASSERT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(io.writes[0].offset, 0);
    EXPECT_EQ(io.writes[0].length, 512);
    EXPECT_EQ(io.bytes[99], 1);
    EXPECT_EQ(io.bytes[100], 9);
    EXPECT_EQ(io.bytes[103], 1);
}

// 1024 is a block boundary, so the cut needs no rewrite; 600 leaves block 1 partial, so it is
// written again with 600-512 = 88 bytes.
TEST(BlockFileIOTest, TruncateRewritesOnlyAPartialLastBlock) {
    RecordingBlockIO io(true);
    io.bytes.assign(1500, 3);
    ASSERT_EQ(io.truncate(1024), 0);
    EXPECT_TRUE(io.writes.empty());
    ASSERT_EQ(io.truncate(600), 0);
    ASSERT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(io.writes[0].offset, 512);
    EXPECT_EQ(io.writes[0].length, 88);
}

// Reading block 1 puts it in the layer's cache; after the truncate to 512 the same read must see
// end of file, not the cached copy.
TEST(BlockFileIOTest, TruncateDropsACachedBlockBeyondTheNewEnd) {
    RecordingBlockIO io(true);
    io.bytes.assign(1024, 5);
    unsigned char buffer[512];
    ASSERT_EQ(io.read(IORequest{512, 512, buffer}), 512);  // block 1 now cached
    ASSERT_EQ(io.truncate(512), 0);
    EXPECT_EQ(io.read(IORequest{512, 512, buffer}), 0);
}

// Each case needs a block write ending past the 1200-byte capacity, e.g. the append reaches 1300,
// yet blocks that would fit (ending at 512 or 1024) must not have changed the stored bytes either:
// size and content stay exactly as before.
TEST(BlockFileIOTest, AFailedGrowthLeavesSizeAndContentAsTheyWere) {
    std::vector<unsigned char> original(700);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<unsigned char>(i * 7 + 1);
    struct Case {
        const char* name;
        int64_t offset;
        int length;
    };
    const Case cases[] = {
        {"overwrites and extends", 300, 1500},
        {"appends", 700, 600},
        {"leaves a hole first", 2000, 10},
    };
    for (const Case& c : cases) {
        RecordingBlockIO io(true);
        io.bytes = original;
        io.capacity = 1200;
        errno = 0;
        EXPECT_FALSE(
            writeAt(io, c.offset, std::vector<unsigned char>(static_cast<size_t>(c.length), 0xee)))
            << c.name;
        EXPECT_EQ(errno, ENOSPC) << c.name;
        EXPECT_EQ(io.bytes, original) << c.name;
        unsigned char buffer[1024];
        EXPECT_EQ(io.read(IORequest{0, 1024, buffer}), 700) << c.name;
        EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer)) << c.name;
    }
    RecordingBlockIO io(true);
    io.bytes = original;
    io.capacity = 1200;
    // Growing by truncate to 1500 needs a block ending past 1200 and fails the same way, returning
    // -ENOSPC instead of setting errno.
    EXPECT_EQ(io.truncate(1500), -ENOSPC);
    EXPECT_EQ(io.bytes, original);
}

// Each offset leaves no room for a 3-byte write below the largest plain size, so the write fails
// with EFBIG instead of wrapping offset+length.
TEST(BlockFileIOTest, RangesPastTheLargestOffsetFailWithoutOverflowing) {
    RecordingBlockIO io(true);
    io.bytes.assign(700, 4);
    const int64_t max = std::numeric_limits<int64_t>::max();
    unsigned char buffer[4096] = {};
    for (int64_t offset : {max, max - 10, largestPlainSize() - 1}) {
        errno = 0;
        EXPECT_FALSE(writeAt(io, offset, {1, 2, 3})) << offset;
        EXPECT_EQ(errno, EFBIG) << offset;
        // The length is capped at max-offset so the request itself does not overflow; at offset
        // max it is 0, and each read must return 0.
        EXPECT_EQ(io.read(IORequest{offset, static_cast<int>(std::min<int64_t>(4096, max - offset)),
                                    buffer}),
                  0)
            << offset;
    }
    EXPECT_EQ(io.truncate(max), -EFBIG);
    // Negative sizes and offsets are rejected with EINVAL rather than EFBIG, and none of the
    // failed calls may touch the 700 stored bytes.
    EXPECT_EQ(io.truncate(-1), -EINVAL);
    errno = 0;
    EXPECT_FALSE(writeAt(io, -1, {1}));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(io.bytes, std::vector<unsigned char>(700, 4));
}

}  // namespace tvlfs
