#pragma once

#include <exception>

#include "Assert.h"

namespace tvlfs {

// Exceptions must never cross into libfuse's C frames or the host application, where they
// would end the process: every FUSE handler and C entry point runs its body through this.
template <typename Result, typename Body>
Result runGuarded(const char* where, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& err) {
        rError("exception caught in %s: %s", where, err.what());
    } catch (...) {
        rError("unknown exception caught in %s", where);
    }
    return failure;
}

template <typename Body>
void runGuarded(const char* where, Body&& body) noexcept {
    runGuarded(where, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace tvlfs
