/*
 * Tests how TVLFinderUtils finds Dropbox folders. Sources are tried in order: the accounts in
 * info.json, the base64 path on the second line of host.db, a GTK bookmark labelled exactly
 * "Dropbox", and finally ~/Dropbox. The file also checks the log line for an unparsable info.json
 * and the autostart entry that makes the program a login item.
 */
#include <QByteArray>
#include <QCoreApplication>
#include <functional>

#include "mount/LoginItem.h"
#include "mount/MountFixture.h"
#include "mount/TVLFinderUtils.h"
#include "support/LogCapture.h"

namespace tolvarin::core::testing {
namespace {

namespace fs = std::filesystem;

using DropboxFoldersTest = MountFixture;

struct SourceCase {
    const char* name;
    std::function<void(const fs::path& home)> arrange;
    std::vector<std::string> expected;  // relative to HOME
};

// host.db holds the folder path base64-encoded, so each case encodes it the same way.
std::string base64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

TEST_F(DropboxFoldersTest, TheFirstSourceThatNamesAFolderWins) {
    const SourceCase cases[] = {
        {"info.json, accounts in the file's order",
         [](const fs::path& h) {
             // "other" is not an object with a path and adds nothing, and a valid info.json means
             // host.db is never consulted.
             writeFile(h / ".dropbox/info.json",
                       R"({"personal": {"path": ")" + (h / "Dropbox (Personal)").string() +
                           R"(", "host": 1}, "business": {"path": ")" +
                           (h / "Dropbox (Work)").string() + R"("}, "other": 3})");
             writeFile(h / ".dropbox/host.db", "x\n" + base64((h / "FromHostDb").string()));
         },
         {"Dropbox (Personal)", "Dropbox (Work)"}},
        {"host.db when info.json is not JSON",
         [](const fs::path& h) {
             writeFile(h / ".dropbox/info.json", "{not json");
             writeFile(h / ".dropbox/host.db",
                       "0123abcd\n" + base64((h / "FromHostDb").string()) + "\n");
         },
         {"FromHostDb"}},
        {"the GTK bookmark named Dropbox",
         [](const fs::path& h) {
             // The "Dropbox Music" bookmark is passed over because its label is not exactly
             // "Dropbox", and the %20 in the chosen URL decodes to a space.
             writeFile(h / ".config/gtk-3.0/bookmarks",
                       "file://" + (h / "Music").string() + " Dropbox Music\n" + "file://" +
                           (h / "Sync%20Box").string() + " Dropbox\n");
         },
         {"Sync Box"}},
        {"~/Dropbox when nothing names a folder",
         [](const fs::path& h) { writeFile(h / ".dropbox/info.json", "[1, 2]"); },
         {"Dropbox"}},
    };
    for (const SourceCase& source : cases) {
        SCOPED_TRACE(source.name);
        // Each case clears the Dropbox leftovers itself, so one case's files never feed the next.
        SetUp();
        source.arrange(home());
        QStringList expected;
        for (const std::string& folder : source.expected)
            expected << qPath(home() / folder);
        EXPECT_EQ(TVLFinderUtils().cloudFolderPaths(), expected);
    }
}

TEST_F(DropboxFoldersTest, AnUnreadableInfoJsonIsLogged) {
    writeFile(home() / ".dropbox/info.json", "{not json");
    LogCapture log;
    TVLFinderUtils().cloudFolderPaths();
    EXPECT_TRUE(log.text().contains(QStringLiteral("Error parsing dropbox json: {not json")));
}

TEST(LoginItemTest, TheAutostartEntryStartsThisProgram) {
    // Deleting first makes the test start without an entry, whatever an earlier run left behind.
    ASSERT_TRUE(TVLFinderUtils::deleteAppFromLoginItem());
    EXPECT_FALSE(TVLFinderUtils::isAppLoginItem());

    ASSERT_TRUE(TVLFinderUtils::addAppAsLoginItem());
    EXPECT_TRUE(TVLFinderUtils::isAppLoginItem());
    const fs::path entry = QDir::homePath().toStdString() + "/.config/autostart/tolvarin.desktop";
    EXPECT_EQ(LoginItem::entryPath(), qPath(entry));
    const std::string text = readFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"),
              std::string::npos);

    ASSERT_TRUE(TVLFinderUtils::deleteAppFromLoginItem());
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace tolvarin::core::testing
