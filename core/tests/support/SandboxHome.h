#pragma once

#include <filesystem>

namespace tolvarin::core::testing {

// A temporary HOME with its XDG folders, set in the environment for the whole test program,
// so that nothing a test does reaches the real HOME. Removed when the object goes.
class SandboxHome {
public:
    SandboxHome();
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;
    ~SandboxHome();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tolvarin::core::testing
