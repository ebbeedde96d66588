/*
 * Provides string helpers that turn host paths into the engine's slash-separated form. It also
 * holds the name lists that decide which files are stored unencrypted, which count as a folder's
 * metadata and which are libfuse placeholders. The remaining calls work on the disk: lstat-based
 * checks, a rename that replaces its target and then syncs the folder, and cleanup of placeholders
 * and of metadata files.
 */
#include "FileUtils.h"

#include "Assert.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/DirectoryHandle.h"

namespace tvlfs {

namespace {

// isBlackListed matches these against the lowercased last path element, so ".DS_Store" also
// matches.
const std::array<std::string, 5> kPlainTextFileList = {kVolumeConfigName, ".dropbox", ".ds_store",
                                                       ".dropbox.attr", "desktop.ini"};

constexpr const char* kUnlinkedPlaceholderPrefix = ".fuse_hidden";

// isDirectoryMetaFile matches these exactly, case included.
const std::array<std::string, 4> kIgnoreFileList = {kVolumeConfigName, ".dropbox", "desktop.ini",
                                                    "Icon\r"};

template <std::size_t N>
bool listContains(const std::array<std::string, N>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string unixify(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    // Drops one trailing slash unless the path is just "/". For example, "a\\b\\" becomes "a/b",
    // while "a//" becomes "a/".
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

std::string lastPathElement(const std::string& path) {
    auto slash = path.rfind('/');
    // A path ending in a slash yields an empty name, and a path with no slash is its own name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentDirectory(const std::string& path) {
    auto slash = path.rfind('/');
    // A path with no slash has an empty parent, and "/a" also gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string slashTerminate(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

std::string stripRootDir(const std::string& root, const std::string& path) {
    // Compares a character prefix, not whole path elements: root "/r" with path "/r/x" gives "/x".
    // On a mismatch it logs and returns path unchanged.
    if (path.compare(0, root.size(), root) == 0) return path.substr(root.size());
    rError("%s(%s,%s) rootDir not at the beginning of path", "stripRootDir", root.c_str(),
           path.c_str());
    return path;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool touchFile(const std::string& path) {
    // An existing entry counts as success and is left untouched. O_NOFOLLOW makes the open fail
    // when the final element is a symbolic link.
    if (fileExists(path)) return true;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool replaceFile(const std::string& source, const std::string& target, std::string& error) {
    // On failure, error carries the strerror text and nothing is synced.
    if (::rename(source.c_str(), target.c_str()) != 0) {
        error = strerror(errno);
        return false;
    }
    std::string folder = parentDirectory(target);
    // An empty parent means the current folder.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is in place already; a folder that cannot be synced only loses durability.
    if (fd < 0 || fsync(fd) != 0)
        rWarning("unable to sync folder %s: %s", folder.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return true;
}

void deleteFile(const std::string& path) {
    // The result of remove is ignored.
    if (fileExists(path)) std::remove(path.c_str());
}

bool isBlackListed(const std::string& path) {
    std::string lowered = path;
    // Lowers ASCII letters only; other bytes pass through unchanged before the path is unixified.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return listContains(kPlainTextFileList, lastPathElement(unixify(lowered)));
}

bool isDirectoryMetaFile(const std::string& name) {
    return listContains(kIgnoreFileList, name);
}

bool isUnlinkedPlaceholder(const std::string& name) {
    // A name shorter than the prefix fails the compare.
    return name.compare(0, strlen(kUnlinkedPlaceholderPrefix), kUnlinkedPlaceholderPrefix) == 0;
}

void removeUnlinkedPlaceholders(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> leftovers;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // Any iteration error ends the scan quietly, and folders that cannot be read are skipped.
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        // An entry whose type cannot be read counts as not a directory.
        if (isUnlinkedPlaceholder(it->path().filename().string()) && !it->is_directory(typeError))
            leftovers.push_back(it->path());
    }
    // Files are deleted only after the walk, so unlinking does not disturb the iterator.
    for (const fs::path& leftover : leftovers) {
        rInfo("removing unlinked file left by an earlier run: %s", leftover.c_str());
        deleteMetaFile(leftover.string());
    }
}

void deleteMetaFile(const std::string& path) {
    // ENOENT is not an error, since the file is already gone.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        rError("Failed to delete%s, error code = %d", path.c_str(), errno);
}

void deleteDirectoryMetaData(const std::string& directory) {
    {
        tolvarin::common::DirectoryHandle dir(opendir(directory.c_str()));
        // A folder that cannot be opened is left alone.
        if (!dir) return;
        while (dirent* entry = readdir(dir.get())) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // A single name outside the metadata list leaves the whole folder untouched.
            if (!isDirectoryMetaFile(name)) return;
        }
    }
    // deleteMetaFile tolerates any of these names being absent.
    for (const char* name : {kVolumeConfigName, ".dropbox", "Icon\r"})
        deleteMetaFile(directory + "/" + name);
}

}  // namespace tvlfs
