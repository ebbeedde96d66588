/*
 * Shared helpers for the mount tests. SetUp clears Dropbox and data-folder leftovers under HOME
 * and recreates ~/Dropbox. The free functions read and write whole files, map a folder tree to its
 * contents and poll a condition.
 */
#include "mount/MountFixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace tolvarin::core::testing {

void MountFixture::SetUp() {
    for (const char* leftover : {"Dropbox", ".dropbox", ".dropbox-dist", ".TolvarinRoot",
                                 ".config/gtk-3.0", ".local/share/Tolvarin"})
        std::filesystem::remove_all(home() / leftover);
    std::filesystem::create_directories(cloudFolder);
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    // Creating the parents first lets tests write nested paths in one call.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] =
                readFile(entry.path());
    }
    return files;
}

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

bool eventually(const std::function<bool()>& condition) {
    // 500 attempts 10 ms apart make about five seconds. The final check catches a condition that
    // became true during the last sleep.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace tolvarin::core::testing
