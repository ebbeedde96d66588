#pragma once

#include <dirent.h>

#include <memory>

namespace tolvarin::common {

struct DirectoryCloser {
    void operator()(DIR* dir) const {
        if (dir != nullptr) closedir(dir);
    }
};

// An open directory stream, closed when it goes.
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace tolvarin::common
