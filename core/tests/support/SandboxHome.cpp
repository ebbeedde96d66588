/*
 * Makes a uniquely named folder under the system temp folder and creates HOME and the XDG folders
 * inside it. It points the environment at them and deletes the whole tree on destruction.
 */
#include "support/SandboxHome.h"

#include <stdlib.h>

#include <stdexcept>

namespace tolvarin::core::testing {

SandboxHome::SandboxHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvarin-home-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a sandbox HOME");
    path_ = pattern;
    const std::pair<const char*, std::filesystem::path> variables[] = {
        {"HOME", path_},
        {"XDG_DATA_HOME", path_ / ".local/share"},
        {"XDG_CONFIG_HOME", path_ / ".config"},
        {"XDG_CACHE_HOME", path_ / ".cache"},
        {"XDG_STATE_HOME", path_ / ".local/state"},
        {"XDG_RUNTIME_DIR", path_ / "run"},
    };
    for (const auto& [name, folder] : variables) {
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    // The XDG runtime folder must be accessible to its owner only.
    std::filesystem::permissions(path_ / "run", std::filesystem::perms::owner_all);
}

SandboxHome::~SandboxHome() {
    // Errors are ignored, so the destructor cannot throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tolvarin::core::testing
