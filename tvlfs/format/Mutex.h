#pragma once

#include <mutex>

namespace tvlfs {

// The engine's plain (non-recursive) mutex and its scoped lock.
//
// Lock order, outermost first: directory node -> volume context -> file node -> key object;
// the key map, the memory pool and the secure allocator last. Each declaration says its place.
using Mutex = std::mutex;
using Lock = std::lock_guard<std::mutex>;

}  // namespace tvlfs
