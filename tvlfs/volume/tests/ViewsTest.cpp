/*
 * Tests that the volume shows each process one of two views of the same files. Ordinary processes
 * see decrypted plaintext and plaintext sizes. Processes whose executable sits under a
 * cloud-client path see the stored bytes and stored sizes. BlockedTools places copies of cat, stat
 * and ls under such a path, so a test can run them as the cloud client. The tests alternate the
 * two views on one file to check that neither view's data or attributes leaks into the other.
 * Listing tests cover hidden names, attributes that come with directory listings, and folders
 * listed over many calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MountedVolume.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// Copies of cat and stat run from folders whose paths mark them as the cloud client.
class BlockedTools {
public:
    // The marker is appended to a fresh temporary folder, so the copies' paths end in the cloud
    // client's install path; the tools are copied from /usr/bin.
    explicit BlockedTools(const std::string& marker) {
        std::string dir = dir_.path() + marker;
        std::filesystem::create_directories(dir);
        for (const char* tool : {"cat", "stat", "ls"})
            std::filesystem::copy_file(std::string("/usr/bin/") + tool, dir + "/" + tool);
        dir_path_ = dir;
    }
    // Runs the copied tool through the shell and returns its standard output; the exit status is
    // ignored here.
    std::string run(const std::string& tool, const std::string& arguments) const {
        std::string out;
        shell(command(tool, arguments), &out);
        return out;
    }
    // Only the tool path is quoted; arguments go in as given, so callers quote paths themselves.
    std::string command(const std::string& tool, const std::string& arguments) const {
        return quoted(dir_path_ + "/" + tool) + " " + arguments;
    }
    std::string read(const std::string& path) const { return run("cat", quoted(path)); }
    // stat -c %s prints the size and a newline, which is why callers compare against a size
    // followed by "\n".
    std::string size(const std::string& path) const { return run("stat", "-c %s " + quoted(path)); }

private:
    // Owns the temporary folder, so the copied tools go away with the object.
    TempDir dir_;
    std::string dir_path_;
};

// Parameterised over the markers instantiated below, so each view test runs once per marker.
class BlockedProcessView : public ::testing::TestWithParam<const char*> {};

TEST_P(BlockedProcessView, SeesStoredBytesWhileOthersSeePlaintextAlternately) {
    MountedVolume volume;
    BlockedTools blocked(GetParam());
    const std::string plain = randomBytes(1500);
    writeFile(volume.at("doc.bin"), plain);
    // Read from the stored tree, this is what the blocked view must return: the stored file, for
    // which hasSignature holds.
    const std::string stored = readFile(volume.stored("doc.bin"));
    ASSERT_TRUE(hasSignature(stored));

    // Two rounds interleave the views on the same node, so a size or page kept from one view would
    // show up in the other view's next read.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(blocked.read(volume.at("doc.bin")), stored);
        EXPECT_EQ(blocked.size(volume.at("doc.bin")), std::to_string(stored.size()) + "\n");
        EXPECT_EQ(readFile(volume.at("doc.bin")), plain);
        EXPECT_EQ(std::filesystem::file_size(volume.at("doc.bin")), plain.size());
    }
}

TEST_P(BlockedProcessView, SeesTheFirstViewOfANodeOpenedByAnotherProcess) {
    MountedVolume volume;
    BlockedTools blocked(GetParam());
    writeFile(volume.at("open.txt"), "plain text");
    // The ordinary process opens the node first; the blocked cat must still get stored bytes, and
    // this descriptor must keep reading plaintext afterwards.
    int fd = open(volume.at("open.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(blocked.read(volume.at("open.txt")), readFile(volume.stored("open.txt")));
    char buffer[32] = {};
    // "plain text" is 10 bytes; the zeroed 32-byte buffer keeps it NUL-terminated for
    // EXPECT_STREQ.
    EXPECT_EQ(pread(fd, buffer, sizeof buffer, 0), 10);
    EXPECT_STREQ(buffer, "plain text");
    close(fd);
}

TEST_P(BlockedProcessView, IsJudgedAgainWhenAProcessExecsTheCloudClient) {
    MountedVolume volume;
    BlockedTools blocked(GetParam());
    const std::string plain = "seen in plaintext first\n";
    writeFile(volume.at("exec.txt"), plain);
    const std::string stored = readFile(volume.stored("exec.txt"));
    // The shell reads the file itself, then becomes the cloud client under the same pid and
    // start time; the launcher of the real client does the same.
    std::string out;
    // The first part prints the plaintext line; after exec the same process runs the blocked cat,
    // whose output must be the stored bytes, so the volume has to judge the process again rather
    // than reuse its first verdict.
    shell("read -r line < " + quoted(volume.at("exec.txt")) + " && echo \"$line\" && exec " +
              blocked.command("cat", quoted(volume.at("exec.txt"))),
          &out);
    EXPECT_EQ(out, plain + stored);
}

// One marker shaped like a macOS application bundle path and one like a Linux install folder.
INSTANTIATE_TEST_SUITE_P(Markers, BlockedProcessView,
                         ::testing::Values("/Applications/Dropbox.app/Contents/MacOS",
                                           "/home/user/.dropbox-dist/dropbox-lnx.x86_64-1"));

TEST(Listing, HidesTheVolumeConfigurationNameFromOrdinaryProcesses) {
    MountedVolume volume;
    // Written straight into the stored tree; ordinary ls -a through the mount must not list it,
    // while the blocked ls must.
    writeFile(volume.stored(".tvlfs.xml"), "<x/>");
    writeFile(volume.at("visible.txt"), "v");
    std::string listing;
    shell("ls -a " + quoted(volume.mountPoint()), &listing);
    EXPECT_EQ(listing.find(".tvlfs.xml"), std::string::npos);
    EXPECT_NE(listing.find("visible.txt"), std::string::npos);
    BlockedTools blocked("/Dropbox.app");
    EXPECT_NE(blocked.run("ls", "-a " + quoted(volume.mountPoint())).find(".tvlfs.xml"),
              std::string::npos);
}

TEST(Listing, HidesOpenFilesUnlinkedThroughTheVolumeFromTheCloudClient) {
    MountedVolume volume;
    writeFile(volume.at("gone.txt"), "gone");
    Descriptor fd(open(volume.at("gone.txt").c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(unlink(volume.at("gone.txt").c_str()), 0);
    std::string listing;
    shell("ls -a " + quoted(volume.mountPoint()), &listing);
    // Guards the test: without a placeholder in the ordinary listing, the check on the blocked
    // listing would pass for nothing.
    ASSERT_NE(listing.find(".fuse_hidden"), std::string::npos) << "libfuse keeps it until closed";
    BlockedTools blocked("/Dropbox.app");
    EXPECT_EQ(blocked.run("ls", "-a " + quoted(volume.mountPoint())).find(".fuse_hidden"),
              std::string::npos);
}

// The fields `ls -ln` and then `stat` in one shell show for every entry of folder, keyed by
// tool and name; the tools given run them (a blocked copy, or the system's).
using ListedAttributes = std::map<std::string, std::vector<std::string>>;

// Keys each ls line by "ls " plus its seventh field (the name, given epoch times and names without
// spaces) and each stat line by "stat " plus its name; the stat format starts with the word stat
// and has ten fields, which tells the two kinds of lines apart.
ListedAttributes listedAttributes(const std::string& ls, const std::string& stat,
                                  const std::string& folder) {
    std::string out;
    EXPECT_EQ(shell("cd " + quoted(folder) + " && " + ls + " -ln --time-style=+%s && " + stat +
                        " -c 'stat %n %i %f %h %u %g %s %Y %b' *",
                    &out),
              0)
        << out;
    ListedAttributes byName;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields),
                                       std::istream_iterator<std::string>()};
        // Lines of fewer than seven words, such as ls's total line, are dropped.
        if (words.size() >= 7 && words[0] != "stat") byName["ls " + words[6]] = words;
        if (words.size() == 10 && words[0] == "stat") byName["stat " + words[1]] = words;
    }
    return byName;
}

// The same attributes with the sizes of the named entries replaced.
ListedAttributes withSizes(ListedAttributes byName,
                           const std::map<std::string, std::size_t>& sizes) {
    // The size sits at index 4 in an ls line and at index 7 in a stat line, after stat, name,
    // inode, mode, links, uid and gid; names not in sizes keep their listed size.
    for (auto& [key, words] : byName) {
        // The key's text after its first space is the entry name: "small.txt" from "stat
        // small.txt".
        const auto size = sizes.find(key.substr(key.find(' ') + 1));
        if (size != sizes.end()) words[words[0] == "stat" ? 7 : 4] = std::to_string(size->second);
    }
    return byName;
}

TEST(Listing, AttributesAfterAListingAreWhatGetattrShowsInEitherView) {
    MountedVolume volume;
    BlockedTools blocked("/home/user/.dropbox-dist/dropbox-lnx.x86_64-1");
    writeFile(volume.at("empty"), "");
    writeFile(volume.at("small.txt"), "ten bytes!");
    writeFile(volume.at("large.bin"), randomBytes(70000));
    // Stored without a header, so its size must be the same in both views; it is left out of the
    // size map below.
    writeFile(volume.stored("plain.txt"), "stored without a header");
    std::filesystem::create_directory(volume.at("folder"));
    std::filesystem::create_symlink("small.txt", volume.at("link"));
    // Kept open, so that its attributes come from its open node.
    Descriptor held(open(volume.at("held.txt").c_str(), O_CREAT | O_RDWR, 0644));
    ASSERT_TRUE(held.valid());
    // 700 bytes written through the open descriptor and not closed, so the sizes must come from
    // the node that holds them.
    ASSERT_EQ(write(held.get(), std::string(700, 'h').data(), 700), 700);

    // The blocked view is the stored folder's own; the others see plain sizes.
    const ListedAttributes blockedView = listedAttributes("ls", "stat", volume.root());
    ASSERT_EQ(blockedView.count("stat held.txt"), 1u);
    const ListedAttributes ordinaryView = withSizes(
        blockedView, {{"small.txt", 10}, {"large.bin", 70000}, {"held.txt", 700}, {"empty", 0}});
    // Each round lists in both orders, so attributes left behind by one view's listing are checked
    // in the other view's listing.
    for (int round = 0; round < 2; ++round) {
        for (bool blockedFirst : {true, false}) {
            for (bool isBlocked : {blockedFirst, !blockedFirst}) {
                const ListedAttributes seen =
                    isBlocked ? listedAttributes(blocked.command("ls", ""),
                                                 blocked.command("stat", ""), volume.mountPoint())
                              : listedAttributes("ls", "stat", volume.mountPoint());
                EXPECT_EQ(seen, isBlocked ? blockedView : ordinaryView)
                    << (isBlocked ? "blocked" : "ordinary") << " view, round " << round;
            }
        }
    }
}

// The kernel keeps one size per file: a stored size kept from the cloud client's listing would
// let ordinary page-cache reads run past the plaintext's end.
TEST(Listing, OrdinaryReadsStayExactWhileTheCloudClientLists) {
    MountedVolume volume;
    BlockedTools blocked("/home/user/.dropbox-dist/dropbox-lnx.x86_64-1");
    const std::string plain = randomBytes(10000);
    writeFile(volume.at("doc.bin"), plain);
    std::string folders;
    // 2000 copies of the mount point make one long ls that lists the folder over and over while
    // the main thread reads.
    for (int i = 0; i < 2000; ++i)
        folders += quoted(volume.mountPoint()) + " ";
    std::atomic<bool> listing{true};
    std::thread lister([&] {
        blocked.run("ls", "-f " + folders);
        listing = false;
    });
    int reads = 0, wrong = 0;
    // At least one read happens even if the listing ends first.
    while (listing || reads == 0) {
        ++reads;
        // Every whole-file read through the mount must equal the plaintext exactly.
        if (readFile(volume.at("doc.bin")) != plain) ++wrong;
    }
    lister.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}

TEST(Listing, ShowsEveryEntryOnceWhenAFolderTakesManyCalls) {
    MountedVolume volume;
    BlockedTools blocked("/home/user/.dropbox-dist/dropbox-lnx.x86_64-1");
    // Entries are made in the stored tree, so both views list the same 1500 long names, enough
    // that the listing takes several calls.
    std::filesystem::create_directory(volume.stored("many"));
    std::multiset<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "entry-with-a-rather-long-name-" + std::to_string(i);
        writeFile(volume.stored("many/" + name), std::to_string(i));
        expected.insert(name);
    }
    for (bool isBlocked : {false, true}) {
        const std::string ls = isBlocked ? blocked.command("ls", "") : "ls";
        // -l asks for attributes with the entries, -f for the bare names alone.
        for (const char* options : {" -1l ", " -1f "}) {
            std::string out;
            ASSERT_EQ(shell(ls + options + quoted(volume.at("many")), &out), 0) << out;
            std::multiset<std::string> listed;
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);) {
                const std::size_t name = line.find("entry-");
                // Lines are cut at "entry-", dropping the -l columns, and kept in a multiset so
                // that a name listed twice is caught.
                if (name != std::string::npos) listed.insert(line.substr(name));
            }
            EXPECT_EQ(listed, expected) << (isBlocked ? "blocked" : "ordinary") << options;
        }
    }
}

TEST(CaseSensitiveRoot, KeepsFilesThatDifferOnlyInCaseApart) {
    MountedVolume volume;
    // Two names that differ only in case must stay two files with their own contents.
    int upper = open(volume.at("A.txt").c_str(), O_CREAT | O_RDWR, 0644);
    int lower = open(volume.at("a.txt").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(upper, 0);
    ASSERT_GE(lower, 0);
    ASSERT_EQ(write(upper, "UPPER", 5), 5);
    ASSERT_EQ(write(lower, "lower case", 10), 10);
    close(upper);
    close(lower);
    EXPECT_EQ(readFile(volume.at("A.txt")), "UPPER");
    EXPECT_EQ(readFile(volume.at("a.txt")), "lower case");
}

}  // namespace

}  // namespace tvlfs
