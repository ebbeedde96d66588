/*
 * Drives a mounted volume through a seeded random mix of opens, reads, writes, truncations,
 * renames, unlinks, folder changes and shared mappings, and checks each result against an
 * in-memory model. The model maps each linked path to a shared string that every open descriptor
 * of that file also holds. Writes through a handle, renames and unlinks therefore update or detach
 * one contents object without copying. After the run closes its descriptors, the test compares the
 * tree with the model and waits until no file is open and no placeholder remains. It then reads
 * the stored files under the backing folder and requires each to decrypt to its model contents
 * without revealing its plaintext.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CurrentVolume.h"
#include "EngineLog.h"
#include "EngineReader.h"
#include "MountedVolume.h"
#include "StoredFiles.h"
#include "VolumeContext.h"

namespace tvlfs {

namespace {

using namespace volume_test;

using Contents = std::shared_ptr<std::string>;

// Three folder names and three file names bound the tree: at most three folders, all in the top
// folder, each holding at most f0, f1 and f2, so the same paths are hit again and again.
const char* const kFolderNames[] = {"a", "b", "c"};
const char* const kFileNames[] = {"f0", "f1", "f2"};
// Cap on descriptors kept open at once: openExisting skips at the cap, and openTruncating closes
// its new descriptor when over it.
constexpr std::size_t kMaxHandles = 6;

// Reads an unsigned decimal from the environment; an unset or empty variable gives fallback, and
// text with no leading digits gives 0 by strtoull's rules.
uint64_t numberFromEnvironment(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Mixed file operations on a mounted volume, shared mappings among them, each checked against an
// in-memory model of what every path and every open descriptor must hold.
class RandomFileOperations {
public:
    // The volume is held by reference and must outlive this object. The same seed replays the same
    // sequence of operations, since no choice depends on the random bytes written.
    RandomFileOperations(const MountedVolume& volume, uint64_t seed)
        : volume_(volume), random_(seed) {}
    // Closes each descriptor still held, including ones left open when an assertion returned
    // early.
    ~RandomFileOperations() {
        for (const Handle& handle : handles_)
            close(handle.fd);
    }

    // Picks one of sixteen outcomes uniformly: handle writes and handle reads take two each (1 in
    // 8), every other operation takes one, and outcome 15 falls to folderChange. Operations that
    // find nothing to act on fall back to a neighbouring operation or do nothing.
    void step() {
        switch (pick(16)) {
            case 0:
            case 1:
                writeThroughHandle();
                break;
            case 2:
            case 3:
                readThroughHandle();
                break;
            case 4:
                truncateThroughHandle();
                break;
            case 5:
                truncatePath();
                break;
            case 6:
                openExisting();
                break;
            case 7:
                openTruncating();
                break;
            case 8:
                closeHandle();
                break;
            case 9:
                renameFile();
                break;
            case 10:
                renameFolder();
                break;
            case 11:
                unlinkFile();
                break;
            case 12:
                readPath();
                break;
            case 13:
                readThroughMapping();
                break;
            case 14:
                writeThroughMapping();
                break;
            default:
                folderChange();
                break;
        }
    }

    // closeHandle picks a random index each time, so descriptors close in random order until none
    // remain.
    void closeAll() {
        while (!handles_.empty())
            closeHandle();
    }

    // Every modelled path must read back its contents, and every folder listing must equal the
    // model's names for it. The empty location stands for the top folder, whose listing must also
    // hold each folder name.
    void checkTreeMatchesModel() {
        for (const auto& [path, contents] : files_)
            EXPECT_EQ(readFile(volume_.at(path)), *contents) << path;
        std::vector<std::string> locations = {""};
        locations.insert(locations.end(), folders_.begin(), folders_.end());
        for (const std::string& location : locations) {
            std::set<std::string> expected;
            for (const auto& [path, contents] : files_)
                if (folderOf(path) == location) expected.insert(nameOf(path));
            if (location.empty()) expected.insert(folders_.begin(), folders_.end());
            EXPECT_EQ(listing(volume_.at(location)), expected) << "folder '" << location << "'";
        }
    }

    const std::map<std::string, Contents>& files() const { return files_; }
    // The last twelve noted operations, one per line, shown when a fatal failure ends the run.
    std::string recentOperations() const {
        std::ostringstream text;
        for (const std::string& line : recent_)
            text << "  " << line << "\n";
        return text.str();
    }

private:
    // An open descriptor and the model string of its file. The string is shared with files_ while
    // the file keeps a path, and stays with the handle alone after an unlink or a replacing
    // rename.
    struct Handle {
        int fd;
        Contents contents;
        // libfuse finds an open file by its path for fstat; once the file was unlinked and
        // a folder removed, that path may be gone while reads and writes go on.
        bool mayHaveLostFolder = false;
    };

    // Uniform in [0, count - 1]; every random choice goes through this engine, so a seed fixes the
    // whole sequence.
    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }

    // Keeps the twelve latest operations for the failure report, dropping the oldest first.
    void note(const std::string& line) {
        recent_.push_back(line);
        if (recent_.size() > 12) recent_.pop_front();
    }

    // Offsets and lengths cluster around the 512-byte block edges.
    int64_t edgeOffset() {
        // The block start is one of 0, 512, ..., 3072. One time in three the delta is anywhere in
        // 0..511, otherwise within two bytes of the edge. Example: block 0 with delta -2 clamps to
        // offset 0, and block 1024 with delta 1 gives 1025.
        static const int kDeltas[] = {-2, -1, 0, 1, 2};
        int64_t block = static_cast<int64_t>(pick(7)) * 512;
        int64_t delta = pick(3) == 0 ? static_cast<int64_t>(pick(512)) : kDeltas[pick(5)];
        return std::max<int64_t>(0, block + delta);
    }
    std::size_t edgeLength() {
        static const std::size_t kLengths[] = {1, 2, 511, 512, 513, 1023, 1024, 1025};
        // One time in three any length from 1 to 2600, otherwise one of the fixed lengths on
        // either side of one or two blocks.
        return pick(3) == 0 ? 1 + pick(2600) : kLengths[pick(8)];
    }

    // Folder part of a path, empty for a file in the top folder; folders are never nested, so this
    // is a single folder name.
    static std::string folderOf(const std::string& path) {
        auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    // Skips ., .. and the .Trashes and .fseventsd entries so they never count against the model; a
    // folder that cannot be opened lists as empty.
    static std::set<std::string> listing(const std::string& folder) {
        std::set<std::string> names;
        DIR* dir = opendir(folder.c_str());
        if (!dir) return names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != ".Trashes" && name != ".fseventsd")
                names.insert(name);
        }
        closedir(dir);
        return names;
    }

    // A path that may or may not exist: the top folder or an existing folder, with one of the
    // three file names, so both creations and replacing renames happen.
    std::string anyFilePath() {
        std::vector<std::string> locations = {""};
        locations.insert(locations.end(), folders_.begin(), folders_.end());
        std::string location = locations[pick(locations.size())];
        std::string name = kFileNames[pick(3)];
        return location.empty() ? name : location + "/" + name;
    }
    // A uniformly chosen modelled path, or nullopt when no file is linked.
    std::optional<std::string> existingFilePath() {
        if (files_.empty()) return std::nullopt;
        auto it = files_.begin();
        std::advance(it, static_cast<long>(pick(files_.size())));
        return it->first;
    }
    // Compares pointers, not bytes: true only when some path still holds this exact contents
    // object.
    bool isLinked(const Contents& contents) const {
        for (const auto& [path, linked] : files_)
            if (linked == contents) return true;
        return false;
    }
    // Pointer into handles_, valid only until the vector next grows or shrinks; callers use it
    // before opening or closing anything.
    Handle* anyHandle() { return handles_.empty() ? nullptr : &handles_[pick(handles_.size())]; }

    // Mirrors pwrite: a write past the end first fills the gap with zeros. Example: size 10,
    // offset 512 and 2 bytes resize the string to 514 with bytes 10..511 zero, then replace bytes
    // 512..513.
    static void writeModel(std::string& contents, int64_t offset, const std::string& data) {
        auto end = static_cast<std::size_t>(offset) + data.size();
        if (contents.size() < end) contents.resize(end, '\0');
        contents.replace(static_cast<std::size_t>(offset), data.size(), data);
    }

    void writeThroughHandle() {
        Handle* handle = anyHandle();
        // With no open handle, it opens or creates a file instead.
        if (!handle) return openTruncating();
        int64_t offset = edgeOffset();
        std::string data = randomBytes(edgeLength());
        note("pwrite fd " + std::to_string(handle->fd) + " at " + std::to_string(offset) + " of " +
             std::to_string(data.size()));
        // A short write fails the run; the model changes only after the whole write succeeded.
        ASSERT_EQ(pwrite(handle->fd, data.data(), data.size(), offset),
                  static_cast<ssize_t>(data.size()))
            << strerror(errno);
        writeModel(*handle->contents, offset, data);
    }

    void readThroughHandle() {
        Handle* handle = anyHandle();
        // With no open handle, it opens an existing file instead.
        if (!handle) return openExisting();
        int64_t offset = edgeOffset();
        std::size_t length = edgeLength();
        note("pread fd " + std::to_string(handle->fd) + " at " + std::to_string(offset) + " of " +
             std::to_string(length));
        std::string buffer(length, '\0');
        ssize_t count = pread(handle->fd, buffer.data(), length, offset);
        const std::string& model = *handle->contents;
        // Expected bytes are the model clipped at its end. Offset 1025 with length 513 on a
        // 1200-byte model expects 175 bytes, and an offset at or past the end expects none.
        std::string expected = static_cast<std::size_t>(offset) < model.size()
                                   ? model.substr(static_cast<std::size_t>(offset), length)
                                   : std::string();
        ASSERT_EQ(count, static_cast<ssize_t>(expected.size())) << strerror(errno);
        ASSERT_TRUE(buffer.compare(0, expected.size(), expected) == 0) << "bytes differ";
        if (handle->mayHaveLostFolder) return;
        struct stat st {};
        // The size seen through the descriptor must equal the model's length, so a change by path
        // or by another descriptor must show here too.
        ASSERT_EQ(fstat(handle->fd, &st), 0) << strerror(errno);
        ASSERT_EQ(st.st_size, static_cast<off_t>(model.size()));
    }

    // A shared mapping of the handle's whole file, as databases and editors use one.
    struct Mapping {
        // Maps length bytes from offset 0 for reading and writing, shared so that stores reach the
        // file. On failure address is MAP_FAILED, and the destructor skips munmap.
        Mapping(int fd, std::size_t length)
            : length(length),
              address(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) {}
        ~Mapping() {
            if (address != MAP_FAILED) munmap(address, length);
        }
        char* bytes() const { return static_cast<char*>(address); }
        std::size_t length;
        void* address;
    };

    // A range inside the file: a mapping past its end would fault.
    std::pair<std::size_t, std::size_t> mappedRange(std::size_t size) {
        // Requires size > 0. The offset is clamped to the last byte and the length to what
        // remains: size 700 with edgeOffset 1026 and edgeLength 513 gives offset 699 and length 1.
        std::size_t offset =
            std::min<std::size_t>(static_cast<std::size_t>(edgeOffset()), size - 1);
        return {offset, std::min(edgeLength(), size - offset)};
    }

    void readThroughMapping() {
        Handle* handle = anyHandle();
        // An empty file has no range to map, so this falls back to a pread.
        if (!handle || handle->contents->empty()) return readThroughHandle();
        const std::string& model = *handle->contents;
        auto [offset, length] = mappedRange(model.size());
        note("mapped read fd " + std::to_string(handle->fd) + " at " + std::to_string(offset) +
             " of " + std::to_string(length));
        // Maps the model's size, which must equal the file's size for the compared range to lie
        // inside the file.
        Mapping mapping(handle->fd, model.size());
        ASSERT_NE(mapping.address, MAP_FAILED) << strerror(errno);
        ASSERT_TRUE(model.compare(offset, length, mapping.bytes() + offset, length) == 0)
            << "bytes differ";
    }

    void writeThroughMapping() {
        Handle* handle = anyHandle();
        // An empty file has no range to map, so this falls back to a pwrite.
        if (!handle || handle->contents->empty()) return writeThroughHandle();
        std::string& model = *handle->contents;
        auto [offset, length] = mappedRange(model.size());
        const std::string data = randomBytes(length);
        note("mapped write fd " + std::to_string(handle->fd) + " at " + std::to_string(offset) +
             " of " + std::to_string(length));
        Mapping mapping(handle->fd, model.size());
        ASSERT_NE(mapping.address, MAP_FAILED) << strerror(errno);
        // Only bytes inside the existing file are stored, so the size never changes and the model
        // needs no resize.
        memcpy(mapping.bytes() + offset, data.data(), length);
        // MS_SYNC waits for the pages to be written back before the model changes, so later preads
        // and path reads are expected to see them.
        ASSERT_EQ(msync(mapping.address, mapping.length, MS_SYNC), 0) << strerror(errno);
        model.replace(offset, length, data);
    }

    int64_t edgeSize() {
        // A size within two bytes of a block edge, up to 3074 and clamped at 0: pick(7) = 2 and
        // pick(5) = 0 give 1022.
        return std::max<int64_t>(
            0, static_cast<int64_t>(pick(7)) * 512 + static_cast<int64_t>(pick(5)) - 2);
    }

    void truncateThroughHandle() {
        Handle* handle = anyHandle();
        // With no open handle, it truncates a file by path instead.
        if (!handle) return truncatePath();
        int64_t size = edgeSize();
        note("ftruncate fd " + std::to_string(handle->fd) + " to " + std::to_string(size));
        ASSERT_EQ(ftruncate(handle->fd, size), 0) << strerror(errno);
        // Growing fills with zeros in both the file and the model; shrinking drops the tail, which
        // every handle sharing the string sees.
        handle->contents->resize(static_cast<std::size_t>(size), '\0');
    }

    void truncatePath() {
        auto path = existingFilePath();
        if (!path) return;
        int64_t size = edgeSize();
        note("truncate " + *path + " to " + std::to_string(size));
        ASSERT_EQ(truncate(volume_.at(*path).c_str(), size), 0) << strerror(errno);
        // files_[*path] is the same string that open handles hold, so their models shrink or grow
        // too.
        files_[*path]->resize(static_cast<std::size_t>(size), '\0');
    }

    void openExisting() {
        auto path = existingFilePath();
        // Does nothing when no file exists or kMaxHandles descriptors are already open.
        if (!path || handles_.size() >= kMaxHandles) return;
        note("open " + *path);
        int fd = open(volume_.at(*path).c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << strerror(errno);
        // Shares the path's contents object, so writes by path, by this descriptor or by others
        // all land in one model.
        handles_.push_back({fd, files_[*path]});
    }

    // Opens with O_TRUNC as shells and copy tools do, sometimes keeping the descriptor.
    void openTruncating() {
        std::string path = anyFilePath();
        // Half the time the file is left empty, otherwise it gets an edge length of random bytes.
        std::string data = pick(2) ? randomBytes(edgeLength()) : std::string();
        note("open O_TRUNC " + path + " writing " + std::to_string(data.size()));
        int fd = open(volume_.at(path).c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << strerror(errno);
        // A new path gets a fresh string. An existing one keeps its object, so descriptors already
        // open on the file see it emptied, as O_TRUNC did.
        Contents& contents = files_[path];
        if (!contents) contents = std::make_shared<std::string>();
        contents->clear();
        // Pushed before the write is checked, so the destructor still closes fd if that assertion
        // returns early.
        handles_.push_back({fd, contents});
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        *contents = data;
        // The descriptor is kept only half the time and only while the count is within the cap.
        if (handles_.size() > kMaxHandles || pick(2)) {
            handles_.pop_back();
            ASSERT_EQ(close(fd), 0);
        }
    }

    void closeHandle() {
        if (handles_.empty()) return;
        std::size_t index = pick(handles_.size());
        note("close fd " + std::to_string(handles_[index].fd));
        ASSERT_EQ(close(handles_[index].fd), 0);
        handles_.erase(handles_.begin() + static_cast<long>(index));
    }

    void renameFile() {
        auto from = existingFilePath();
        std::string to = anyFilePath();
        // A rename onto itself is skipped; any other target is replaced if it exists.
        if (!from || *from == to) return;
        note("rename " + *from + " -> " + to);
        ASSERT_EQ(rename(volume_.at(*from).c_str(), volume_.at(to).c_str()), 0) << strerror(errno);
        // The target takes the source's contents object, so open handles follow the file. The
        // replaced file's object stays only with handles still open on it.
        files_[to] = files_[*from];
        files_.erase(*from);
    }

    void renameFolder() {
        // Needs one or two folders, so that there is both a source and a free name; with none or
        // all three it makes or removes a folder instead.
        if (folders_.empty() || folders_.size() == 3) return folderChange();
        std::string from = *std::next(folders_.begin(), static_cast<long>(pick(folders_.size())));
        std::string to;
        // to becomes the last name in kFolderNames order that is not in use; with folders {a} it
        // is c.
        for (const char* name : kFolderNames)
            if (!folders_.count(name)) to = name;
        note("rename folder " + from + " -> " + to);
        ASSERT_EQ(rename(volume_.at(from).c_str(), volume_.at(to).c_str()), 0) << strerror(errno);
        // The map is rebuilt because keys change; only files directly in the renamed folder move,
        // since folders hold no subfolders.
        std::map<std::string, Contents> moved;
        for (auto& [path, contents] : files_)
            moved[folderOf(path) == from ? to + "/" + nameOf(path) : path] = contents;
        files_ = std::move(moved);
        folders_.erase(from);
        folders_.insert(to);
    }

    void unlinkFile() {
        auto path = existingFilePath();
        if (!path) return;
        note("unlink " + *path);
        // Open handles keep their contents, which isLinked no longer finds once the path is
        // erased.
        ASSERT_EQ(unlink(volume_.at(*path).c_str()), 0) << strerror(errno);
        files_.erase(*path);
    }

    void readPath() {
        auto path = existingFilePath();
        if (!path) return;
        note("read " + *path);
        ASSERT_EQ(readFile(volume_.at(*path)), *files_[*path]);
    }

    // Makes a missing folder, or removes one that holds no file any more (open unlinked
    // files may still live in it).
    void folderChange() {
        // Chooses a name uniformly: a missing folder is made, a present one removed.
        std::string name = kFolderNames[pick(3)];
        if (!folders_.count(name)) {
            note("mkdir " + name);
            ASSERT_EQ(mkdir(volume_.at(name).c_str(), 0755), 0) << strerror(errno);
            folders_.insert(name);
            return;
        }
        bool empty = true;
        // The model decides whether rmdir may succeed; unlinked files that are still open do not
        // count.
        for (const auto& [path, contents] : files_)
            if (folderOf(path) == name) empty = false;
        note("rmdir " + name);
        int result = rmdir(volume_.at(name).c_str());
        if (empty) {
            ASSERT_EQ(result, 0) << strerror(errno);
            folders_.erase(name);
            // Handles do not record their folder, so every handle whose file has no path is
            // marked, as its folder may be the one just removed.
            for (Handle& handle : handles_)
                if (!isLinked(handle.contents)) handle.mayHaveLostFolder = true;
        } else {
            // A folder holding a linked file must refuse with ENOTEMPTY.
            ASSERT_EQ(result, -1);
            ASSERT_EQ(errno, ENOTEMPTY);
        }
    }

    const MountedVolume& volume_;
    std::mt19937_64 random_;
    // Each linked path to its contents; keys are either a name or folder/name.
    std::map<std::string, Contents> files_;
    // Existing folder names, all directly in the top folder.
    std::set<std::string> folders_;
    // Open descriptors, at most kMaxHandles after each operation.
    std::vector<Handle> handles_;
    std::deque<std::string> recent_;
};

// Set TVLFS_RANDOM_SEED to replay a failed run, TVLFS_RANDOM_OPERATIONS for a longer one.
TEST(RandomFileOperations, EveryReadMatchesTheModelAndStoredFilesDecrypt) {
    // random_device seeds a fresh run; the trace below shows the seed with every failure, so the
    // same sequence can be replayed.
    const uint64_t seed = numberFromEnvironment("TVLFS_RANDOM_SEED", std::random_device{}());
    const uint64_t operations = numberFromEnvironment("TVLFS_RANDOM_OPERATIONS", 12000);
    SCOPED_TRACE("TVLFS_RANDOM_SEED=" + std::to_string(seed));
    ErrorChannelLog errors;
    TempDir dir;
    const std::string root = dir / "root";
    // Random keys for each run; the same keys later decrypt the stored files.
    const VolumeKeys keys = VolumeKeys::random();
    std::map<std::string, std::string> finalContents;
    {
        MountedVolume volume(keys, nullptr, root);
        RandomFileOperations run(volume, seed);
        // Stops at the first fatal failure, since an ASSERT inside an operation returns only from
        // that operation.
        for (uint64_t i = 0; i < operations && !::testing::Test::HasFatalFailure(); ++i)
            run.step();
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "last operations:\n" << run.recentOperations();
            return;
        }
        run.closeAll();
        // Polled, because the volume may handle the last release after close returns; no file may
        // stay counted as open and no placeholder may remain under the backing folder.
        EXPECT_TRUE(eventually([&] {
            return currentVolume()->openFileCount() == 0 && !holdsUnlinkedPlaceholder(root);
        })) << "every release ended its open and removed its placeholder";
        run.checkTreeMatchesModel();
        // Copies the strings out, because the run and its model are destroyed at the end of the
        // scope.
        for (const auto& [path, contents] : run.files())
            finalContents[path] = *contents;
    }
    // No error logged during the run may contain "Assert failed".
    EXPECT_TRUE(errors.matching("Assert failed").empty());
    for (const auto& [path, contents] : finalContents) {
        const std::string stored = readFile(root + "/" + path);
        // A file that is empty both in the model and on disk has nothing to decrypt and is
        // skipped; a stored header for an empty file still goes through decryption.
        if (stored.empty() && contents.empty()) continue;
        EXPECT_EQ(decryptStoredFile(keys, root + "/" + path), contents) << path;
        EXPECT_FALSE(revealsPlaintext(stored, contents)) << path;
    }
}

}  // namespace

}  // namespace tvlfs
