#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tolvarin::core::testing {

// A Dropbox folder at ~/Dropbox with its "Tolvarin" mount path, and nothing left over from an
// earlier test in the sandbox HOME's Dropbox folders and data folder.
class MountFixture : public ::testing::Test {
protected:
    void SetUp() override;

    static std::filesystem::path home() { return QDir::homePath().toStdString(); }
    static std::filesystem::path dataFolder() { return home() / ".local/share/Tolvarin"; }
    static std::filesystem::path localRoot() { return dataFolder() / "Tolvarin Encrypted"; }

    std::filesystem::path cloudFolder = home() / "Dropbox";
    std::filesystem::path mountPath = cloudFolder / "Tolvarin";
};

void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);
// Each regular file under the folder by its relative path, with its contents.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder);
QString qPath(const std::filesystem::path& path);
// Waits up to five seconds for the condition.
bool eventually(const std::function<bool()>& condition);

}  // namespace tolvarin::core::testing
