/*
 * Builds a throwaway home for one test in the system temp folder. It holds the XDG folders, a
 * runtime folder, a Dropbox program folder, and a ~/Dropbox named by .dropbox/info.json.
 * environment() points a child process at this home, and the destructor deletes the whole tree.
 */
#include "ClientHome.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvarin::app::testing {

namespace fs = std::filesystem;

ClientHome::ClientHome() {
    std::string pattern = (fs::temp_directory_path() / "tolvarin-client-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path it actually made.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a HOME");
    path_ = pattern;
    for (const char* folder : {".local/share", ".config", ".cache", ".local/state", "run",
                               ".dropbox-dist/dropbox-lnx.x86_64-1"})
        fs::create_directories(path_ / folder);
    // Owner-only access, as an XDG_RUNTIME_DIR must have.
    fs::permissions(path_ / "run", fs::perms::owner_all);
    fs::create_directories(cloudFolder());
    writeFile(path_ / ".dropbox/info.json",
              "{\"personal\": {\"path\": \"" + cloudFolder().string() + "\", \"host\": 1}}");
}

ClientHome::~ClientHome() {
    std::error_code ignored;
    // The error-code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

QProcessEnvironment ClientHome::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, const fs::path& folder) {
        environment.insert(QLatin1String(name), QString::fromStdString(folder.string()));
    };
    set("HOME", path_);
    set("XDG_DATA_HOME", path_ / ".local/share");
    set("XDG_CONFIG_HOME", path_ / ".config");
    set("XDG_CACHE_HOME", path_ / ".cache");
    set("XDG_STATE_HOME", path_ / ".local/state");
    set("XDG_RUNTIME_DIR", path_ / "run");
    return environment;
}

void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    // Binary mode writes the bytes unchanged; an existing file is truncated.
    std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace tolvarin::app::testing
