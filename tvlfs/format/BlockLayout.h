#pragma once

#include <cstdint>
#include <limits>

namespace tvlfs {

// Block and offset arithmetic of stored files, kept in one place. Offsets and sizes given to
// these functions are non-negative and checked against the limits below first, so none of
// them can overflow.
namespace BlockLayout {

// Bytes of the encrypted file header in front of the coded data.
constexpr int64_t HeaderSize = 512;

// The largest plain size a file may reach: a whole number of blocks whose stored form,
// header included, still ends within a 64-bit file offset.
constexpr int64_t maxPlainSize(int blockSize) {
    return (std::numeric_limits<int64_t>::max() - HeaderSize) / blockSize * blockSize;
}

// The end of [offset, offset + length) when the range starts at 0 or later and ends at limit
// or before; false otherwise. Computed without overflowing whatever the arguments.
constexpr bool rangeEnd(int64_t offset, int64_t length, int64_t limit, int64_t& end) {
    if (offset < 0 || length < 0 || offset > limit || length > limit - offset) return false;
    end = offset + length;
    return true;
}

constexpr int64_t blockNumber(int64_t plainOffset, int blockSize) {
    return plainOffset / blockSize;
}
constexpr int offsetInBlock(int64_t plainOffset, int blockSize) {
    return static_cast<int>(plainOffset % blockSize);
}
constexpr int64_t blockStart(int64_t blockNum, int blockSize) {
    return blockNum * blockSize;
}

// Where a plain offset lives in the stored file, and the plain size a stored size stands for.
constexpr int64_t storedOffset(int64_t plainOffset) {
    return plainOffset + HeaderSize;
}
constexpr int64_t storedSize(int64_t plainSize) {
    return plainSize + HeaderSize;
}
constexpr int64_t plainSize(int64_t storedFileSize) {
    return storedFileSize > HeaderSize ? storedFileSize - HeaderSize : 0;
}

// The IV seed of a block: its number mixed with the file's IV.
constexpr uint64_t blockSeed(int64_t blockNum, uint64_t fileIV) {
    return static_cast<uint64_t>(blockNum) ^ fileIV;
}

}  // namespace BlockLayout

}  // namespace tvlfs
