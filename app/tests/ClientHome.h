#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <filesystem>
#include <string>

namespace tolvarin::app::testing {

// A user's home of its own for one test: the XDG folders, a Dropbox folder at ~/Dropbox named
// by ~/.dropbox/info.json, and Dropbox's program folder ~/.dropbox-dist, so Dropbox counts as
// installed. Removed when the object goes.
class ClientHome {
public:
    ClientHome();
    ClientHome(const ClientHome&) = delete;
    ClientHome& operator=(const ClientHome&) = delete;
    ~ClientHome();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path cloudFolder() const { return path_ / "Dropbox"; }
    std::filesystem::path mountPath() const { return cloudFolder() / "Tolvarin"; }
    std::filesystem::path localRoot() const {
        return path_ / ".local/share/Tolvarin/Tolvarin Encrypted";
    }
    // The test program's environment with this HOME and its XDG folders.
    QProcessEnvironment environment() const;

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);

}  // namespace tolvarin::app::testing
