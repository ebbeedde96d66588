#pragma once

#include <string>

namespace tvlfs {

// Path utilities and the name policies shared by the whole volume engine.

// The reserved name of a per-directory volume configuration file.
inline constexpr const char* kVolumeConfigName = ".tvlfs.xml";

std::string unixify(const std::string& path);
std::string lastPathElement(const std::string& path);
std::string parentDirectory(const std::string& path);
std::string slashTerminate(const std::string& path);
std::string stripRootDir(const std::string& root, const std::string& path);

// Status of the entry itself: symbolic links are not followed.
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

bool touchFile(const std::string& path);
// Renames source over target in one step, then syncs the folder; error says why the rename failed.
bool replaceFile(const std::string& source, const std::string& target, std::string& error);
void deleteFile(const std::string& path);

// Cloud-client and desktop metadata files are stored and served unchanged.
bool isBlackListed(const std::string& path);

// Names in a folder that the folder's user does not see as content.
bool isDirectoryMetaFile(const std::string& name);
// libfuse keeps a file that is unlinked while open under such a name until its last close.
bool isUnlinkedPlaceholder(const std::string& name);
// Removes the placeholders a crash left anywhere below root, so the cloud client never
// uploads them.
void removeUnlinkedPlaceholders(const std::string& root);

void deleteMetaFile(const std::string& path);
// Removes the metadata files of a directory that holds nothing else, so that
// a directory the user sees as empty can be removed or replaced.
void deleteDirectoryMetaData(const std::string& directory);

}  // namespace tvlfs
