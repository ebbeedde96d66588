#pragma once

#include <cstddef>

namespace tolvarin::common {

// The one home of secret bytes in the process. Small allocations share whole pages that are
// locked into memory (kept out of swap and core dumps) for as long as any allocation on them
// lives; larger ones get locked pages of their own. Every allocation starts zero-filled and is
// wiped when released. Locking is best effort: a refused mlock leaves the bytes usable.
//
// Lock order: the allocator's mutex is a leaf; nothing is called while it is held.
class SecureAllocator {
public:
    // Zero-filled bytes; throws std::bad_alloc when no memory can be mapped.
    static void* allocate(std::size_t size);
    // Wipes and releases what allocate(size) returned; nullptr is ignored.
    static void release(void* data, std::size_t size) noexcept;

    // Pages currently mapped for secrets, for tests and diagnostics.
    static std::size_t mappedPages();
};

}  // namespace tolvarin::common
