#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cstdio>

namespace tolvarin::core::testing {

// Tests that mount and force volumes off run in a mount namespace of their own: whatever they
// mount or unmount stays invisible to the rest of the machine. Needs root.
inline bool enterPrivateMountNamespace(const char* whoNeedsIt) {
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return true;
    std::fprintf(stderr, "cannot make a private mount namespace (%s need root): ", whoNeedsIt);
    std::perror(nullptr);
    return false;
}

}  // namespace tolvarin::core::testing
