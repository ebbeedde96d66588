/*
 * Tests SecureBuffer against the allocator and the kernel. Small buffers must share locked pages,
 * counted both by SecureAllocator::mappedPages and by the VmLck figure in /proc/self/status. Freed
 * bytes must read as zero if the same address is handed out again. Shrink, append and moves must
 * keep their contents and wipe what they drop.
 */
#include "common/SecureBuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/SecureAllocator.h"

namespace tolvarin::common {
namespace {

// Locked memory of this process in kB, as the kernel counts it.
long lockedKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // Matches lines that start with "VmLck:". std::stol skips the blanks after it and stops at the
    // " kB" unit. The function returns -1 when no such line exists.
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool allZero(const SecureBuffer& buffer) {
    for (std::size_t i = 0; i < buffer.size(); ++i)
        if (buffer.data()[i] != 0) return false;
    return true;
}

TEST(SecureBufferTest, ManyKeysShareFewLockedPages) {
    // With 4096-byte pages this is 4, so the locked memory may grow by at most 8 kB for the two
    // pages.
    const long pageKilobytes = sysconf(_SC_PAGESIZE) / 1024;
    const std::size_t pagesBefore = SecureAllocator::mappedPages();
    const long lockedBefore = lockedKilobytes();
    std::vector<SecureBuffer> keys;
    for (int i = 0; i < 100; ++i)
        keys.emplace_back(48);
    // 64-byte slots: 100 keys fit on two pages, and every page is locked.
    EXPECT_LE(SecureAllocator::mappedPages() - pagesBefore, 2u);
    EXPECT_GT(lockedKilobytes(), lockedBefore);
    EXPECT_LE(lockedKilobytes() - lockedBefore, 2 * pageKilobytes);
    keys.clear();
    // One empty page stays for the next key; the other is unlocked and returned.
    EXPECT_LE(SecureAllocator::mappedPages(), pagesBefore + 1);
}

TEST(SecureBufferTest, ReleasedBytesAreWipedBeforeReuse) {
    for (std::size_t size : {48u, 500u, 3000u, 70000u}) {
        SCOPED_TRACE(size);
        const unsigned char* first = nullptr;
        {
            SecureBuffer secret(size);
            EXPECT_TRUE(allZero(secret));
            std::memset(secret.data(), 0xA5, size);
            first = secret.data();
        }
        SecureBuffer next(size);
        // Reuse of the same address is not required, so the zero check runs only when it happens.
        // The sizes range from a small slot to more than 64 KiB.
        if (next.data() == first) {
            EXPECT_TRUE(allZero(next));
        }
    }
}

TEST(SecureBufferTest, ShrinkWipesTheTailAndMovesLeaveNothingBehind) {
    SecureBuffer text(std::string_view("password"));
    text.append("-salt");
    EXPECT_EQ(text.view(), "password-salt");
    // The pointer is taken after append, which moves the text to a new block. shrink keeps the
    // block, so bytes[4], which held the 'w', can still be read.
    const unsigned char* bytes = text.data();
    text.shrink(4);
    EXPECT_EQ(text.view(), "pass");
    EXPECT_EQ(bytes[4], 0);
    SecureBuffer moved(std::move(text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(moved.view(), "pass");
}

}  // namespace
}  // namespace tolvarin::common
