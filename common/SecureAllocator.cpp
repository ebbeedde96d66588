#include "common/SecureAllocator.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace tolvarin::common {
namespace {

// Slot sizes of shared pages; a 48-byte key takes a 64-byte slot, 64 of them share a page.
constexpr std::array<std::size_t, 6> kSlotSizes = {64, 128, 256, 512, 1024, 2048};

std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The system calls themselves: sanitizer runtimes turn the library's mlock into a no-op, and
// the build the tests run must lock as the product does.
void lockPages(void* pages, std::size_t length) {
    syscall(SYS_mlock, pages, length);
}
void unlockPages(void* pages, std::size_t length) {
    syscall(SYS_munlock, pages, length);
}

void* mapLockedPages(std::size_t length) {
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    madvise(pages, length, MADV_DONTDUMP);
    lockPages(pages, length);
    return pages;
}

void unmapPages(void* pages, std::size_t length) {
    unlockPages(pages, length);
    munmap(pages, length);
}

struct SharedPage {
    std::size_t slotSize = 0;
    std::vector<bool> used;
    std::size_t live = 0;
};

class Pool {
public:
    void* allocate(std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t slotSize = slotSizeFor(size);
        if (slotSize == 0) {
            const std::size_t length = roundToPages(size);
            void* pages = mapLockedPages(length);
            ownPages_.emplace(address(pages), length);
            return pages;
        }
        for (auto& [base, page] : sharedPages_) {
            if (page.slotSize != slotSize || page.live == page.used.size()) continue;
            return takeSlot(base, page);
        }
        void* pages = mapLockedPages(pageSize());
        SharedPage page;
        page.slotSize = slotSize;
        page.used.assign(pageSize() / slotSize, false);
        auto [entry, inserted] = sharedPages_.emplace(address(pages), std::move(page));
        return takeSlot(entry->first, entry->second);
    }

    void release(void* data, std::size_t size) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto own = ownPages_.find(address(data)); own != ownPages_.end()) {
            OPENSSL_cleanse(data, own->second);
            unmapPages(data, own->second);
            ownPages_.erase(own);
            return;
        }
        const std::uintptr_t base = address(data) & ~(pageSize() - 1);
        auto entry = sharedPages_.find(base);
        if (entry == sharedPages_.end()) return;
        SharedPage& page = entry->second;
        OPENSSL_cleanse(data, page.slotSize);
        page.used[(address(data) - base) / page.slotSize] = false;
        if (--page.live == 0 && hasOtherEmptyPage(base, page.slotSize)) {
            unmapPages(reinterpret_cast<void*>(base), pageSize());
            sharedPages_.erase(entry);
        }
    }

    std::size_t mappedPages() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t count = sharedPages_.size();
        for (const auto& [base, length] : ownPages_)
            count += length / pageSize();
        return count;
    }

private:
    static std::uintptr_t address(const void* data) {
        return reinterpret_cast<std::uintptr_t>(data);
    }

    static std::size_t roundToPages(std::size_t size) {
        return (size + pageSize() - 1) / pageSize() * pageSize();
    }

    // 0 when the size needs pages of its own.
    static std::size_t slotSizeFor(std::size_t size) {
        for (std::size_t slotSize : kSlotSizes)
            if (size <= slotSize && slotSize <= pageSize() / 2) return slotSize;
        return 0;
    }

    static void* takeSlot(std::uintptr_t base, SharedPage& page) {
        std::size_t slot = 0;
        while (page.used[slot])
            ++slot;
        page.used[slot] = true;
        ++page.live;
        return reinterpret_cast<void*>(base + slot * page.slotSize);
    }

    // One empty page per slot size stays mapped, so a key made and dropped in a loop does not
    // map and lock a page each time.
    bool hasOtherEmptyPage(std::uintptr_t base, std::size_t slotSize) const {
        for (const auto& [otherBase, page] : sharedPages_)
            if (otherBase != base && page.slotSize == slotSize && page.live == 0) return true;
        return false;
    }

    // Lock order: last of all; taken under any other mutex, nothing inside it.
    std::mutex mutex_;
    std::map<std::uintptr_t, SharedPage> sharedPages_;
    std::map<std::uintptr_t, std::size_t> ownPages_;
};

// Never destroyed: secrets may be released by other static destructors at exit.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

void* SecureAllocator::allocate(std::size_t size) {
    if (size == 0) return nullptr;
    return pool().allocate(size);
}

void SecureAllocator::release(void* data, std::size_t size) noexcept {
    if (data != nullptr) pool().release(data, size);
}

std::size_t SecureAllocator::mappedPages() {
    return pool().mappedPages();
}

}  // namespace tolvarin::common
