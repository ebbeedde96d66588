#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BlockedProbe.h"
#include "EngineReader.h"
#include "HexText.h"
#include "MountedVolume.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// What the test process itself sees: an ordinary process, served through the page cache.
class OrdinaryView {
public:
    explicit OrdinaryView(const std::string& path) : path_(path), fd_(open(path.c_str(), O_RDWR)) {}
    bool valid() const { return fd_.valid(); }

    std::string read() const {
        std::string bytes(fileSize() + 8192, '\0');
        ssize_t count = pread(fd_.get(), bytes.data(), bytes.size(), 0);
        return count < 0 ? "err " + std::to_string(errno) : bytes.substr(0, count);
    }
    long long fileSize() const {
        struct stat st {};
        return fstat(fd_.get(), &st) == 0 ? st.st_size : -1;
    }
    long long pathSize() const {
        struct stat st {};
        return stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
    }
    std::string readMapped(std::size_t length) const {
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_.get(), 0);
        if (map == MAP_FAILED) return "err " + std::to_string(errno);
        std::string bytes(static_cast<const char*>(map), length);
        munmap(map, length);
        return bytes;
    }
    // Writes through a shared mapping and syncs it, running beforeSync while the pages are dirty.
    bool writeMapped(
        std::size_t offset, const std::string& bytes,
        const std::function<void()>& beforeSync = [] {}) {
        const std::size_t length = offset + bytes.size();
        void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
        if (map == MAP_FAILED) return false;
        memcpy(static_cast<char*>(map) + offset, bytes.data(), bytes.size());
        beforeSync();
        bool synced = msync(map, length, MS_SYNC) == 0;
        munmap(map, length);
        return synced;
    }
    bool write(std::size_t offset, const std::string& bytes) {
        return pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool truncate(std::size_t size) { return ftruncate(fd_.get(), static_cast<off_t>(size)) == 0; }

private:
    std::string path_;
    Descriptor fd_;
};

enum class Step {
    OrdinaryWrite,        // appends and overwrites through the page cache
    OrdinaryAppend,       // through a descriptor opened with O_APPEND after the cloud looked
    OrdinaryMappedWrite,  // through a shared mapping, msync'ed
    OrdinaryTruncate,
    // Overwrites in place, size unchanged, through another descriptor opened write-only,
    // which bypasses the page cache the reader's pages are in.
    OrdinaryWriteOnlyOverwrite,
    // Dirty pages of a shared mapping, not yet synced, when the cloud client's stat and lseek
    // to the end make the kernel take the stored size and write them back.
    OrdinaryDirtyMappingThenCloudStat,
    // The same dirty pages written back because the cloud client syncs its own descriptor.
    OrdinaryDirtyMappingThenCloudSync,
    CloudReplace,   // the cloud client writes another version's stored bytes
    CloudTruncate,  // the cloud client empties the stored file
    // The cloud client appends (O_APPEND) the stored blocks that extend the file.
    CloudAppend,
    // The ordinary process rewrites plaintext block 7 (in page 0) and the cloud client puts
    // the block's earlier ciphertext back (stored page 1): only the volume knows page 0 changed.
    CloudBlockRevert,
};

const char* stepName(Step step) {
    switch (step) {
        case Step::OrdinaryWrite:
            return "ordinary write";
        case Step::OrdinaryAppend:
            return "ordinary append";
        case Step::OrdinaryWriteOnlyOverwrite:
            return "ordinary write-only overwrite";
        case Step::OrdinaryMappedWrite:
            return "ordinary mapped write";
        case Step::OrdinaryTruncate:
            return "ordinary truncate";
        case Step::OrdinaryDirtyMappingThenCloudStat:
            return "ordinary dirty mapping, then cloud stat";
        case Step::OrdinaryDirtyMappingThenCloudSync:
            return "ordinary dirty mapping, then cloud sync";
        case Step::CloudReplace:
            return "cloud replace";
        case Step::CloudTruncate:
            return "cloud truncate";
        case Step::CloudBlockRevert:
            return "cloud block revert";
        case Step::CloudAppend:
            return "cloud append";
    }
    return "?";
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    // Which view looks first after each step.
    bool cloudLooksFirst;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ViewsThroughThePageCache : public ::testing::TestWithParam<Scenario> {
protected:
    // Versions the cloud client brings in, stored by the volume itself under its keys; the
    // first is as long as the file it replaces.
    void SetUp() override {
        for (std::size_t size : {6000u, 9000u, 700u}) {
            const std::string name = "version" + std::to_string(versions_.size());
            const std::string plain = randomBytes(size);
            writeFile(volume_.at(name), plain);
            versions_.push_back({plain, readFile(volume_.stored(name))});
        }
    }

    // Each view, looking every way it can, sees exactly its own bytes and size.
    void expectEachViewItsOwn(OrdinaryView& ordinary, BlockedProbe& cloud) {
        if (GetParam().cloudLooksFirst) expectCloudView(cloud);
        expectOrdinaryView(ordinary);
        expectCloudView(cloud);
        if (!GetParam().cloudLooksFirst) expectOrdinaryView(ordinary);
    }

    // Bytes before sizes: a size that changed makes the kernel drop its pages by itself.
    void expectOrdinaryView(OrdinaryView& ordinary) {
        const auto size = static_cast<long long>(plain_.size());
        EXPECT_TRUE(ordinary.read() == plain_) << "ordinary read";
        if (!plain_.empty()) {
            EXPECT_TRUE(ordinary.readMapped(plain_.size()) == plain_) << "ordinary mapping";
        }
        EXPECT_EQ(ordinary.fileSize(), size);
        EXPECT_EQ(ordinary.pathSize(), size);
    }

    void expectCloudView(BlockedProbe& cloud) {
        const std::string stored = readFile(volume_.stored("doc.bin"));
        const auto size = static_cast<long long>(stored.size());
        EXPECT_TRUE(cloud.read(0, stored.size() + 8192) == stored) << "cloud read";
        // The page cache holds plaintext: the cloud client's mapping may fail, never show it.
        if (!stored.empty()) {
            const std::string mapped = cloud.readMapped(0, stored.size());
            EXPECT_TRUE(mapped == "sigbus" || mapped == stored) << "cloud mapping";
            EXPECT_TRUE(cloud.readAdvised(0, stored.size() + 8192) == stored) << "cloud advised";
        }
        EXPECT_EQ(cloud.fileSize(), size);
        EXPECT_EQ(cloud.pathSize(volume_.at("doc.bin")), size);
        EXPECT_EQ(cloud.ask("seek-end"), "size " + std::to_string(size));
    }

    void apply(Step step, OrdinaryView& ordinary, BlockedProbe& cloud) {
        switch (step) {
            case Step::OrdinaryWrite: {
                const std::string bytes = randomBytes(3000);
                const std::size_t at = plain_.size() / 2;
                ASSERT_TRUE(ordinary.write(at, bytes));
                plain_.resize(std::max(plain_.size(), at + bytes.size()));
                plain_.replace(at, bytes.size(), bytes);
                break;
            }
            case Step::OrdinaryAppend: {
                const std::string bytes = randomBytes(1000);
                Descriptor appending(open(volume_.at("doc.bin").c_str(), O_WRONLY | O_APPEND));
                ASSERT_TRUE(appending.valid());
                ASSERT_EQ(write(appending.get(), bytes.data(), bytes.size()),
                          static_cast<ssize_t>(bytes.size()));
                plain_ += bytes;
                break;
            }
            case Step::OrdinaryWriteOnlyOverwrite: {
                if (plain_.size() < 2) break;
                const std::string bytes = randomBytes(plain_.size() / 2);
                Descriptor writing(open(volume_.at("doc.bin").c_str(), O_WRONLY));
                ASSERT_TRUE(writing.valid());
                // Pages cached after the open, which drops what was cached before it.
                ASSERT_TRUE(ordinary.read() == plain_);
                ASSERT_EQ(pwrite(writing.get(), bytes.data(), bytes.size(), 1),
                          static_cast<ssize_t>(bytes.size()));
                plain_.replace(1, bytes.size(), bytes);
                break;
            }
            case Step::OrdinaryMappedWrite: {
                if (plain_.size() < 2) break;
                const std::string bytes = randomBytes(plain_.size() / 2);
                ASSERT_TRUE(ordinary.writeMapped(plain_.size() - bytes.size(), bytes));
                plain_.replace(plain_.size() - bytes.size(), bytes.size(), bytes);
                break;
            }
            case Step::OrdinaryTruncate:
                ASSERT_TRUE(ordinary.truncate(plain_.size() / 3));
                plain_.resize(plain_.size() / 3);
                break;
            case Step::OrdinaryDirtyMappingThenCloudStat:
            case Step::OrdinaryDirtyMappingThenCloudSync: {
                if (plain_.empty()) break;
                const std::string bytes = randomBytes(plain_.size());
                ASSERT_TRUE(ordinary.writeMapped(0, bytes, [&] {
                    if (step == Step::OrdinaryDirtyMappingThenCloudSync) {
                        EXPECT_EQ(cloud.ask("fsync"), "ok");
                        return;
                    }
                    // Its lseek to the end leaves the stored size with the kernel.
                    const std::string end = cloud.ask("seek-end");
                    EXPECT_EQ(end, cloud.ask("stat " + volume_.at("doc.bin")));
                }));
                plain_ = bytes;
                break;
            }
            case Step::CloudReplace: {
                const Version& version = versions_[nextVersion_++ % versions_.size()];
                ASSERT_EQ(cloud.ask("ftruncate 0"), "ok");
                ASSERT_TRUE(cloud.write(0, version.stored));
                plain_ = version.plain;
                break;
            }
            case Step::CloudTruncate:
                ASSERT_EQ(cloud.ask("ftruncate 0"), "ok");
                plain_.clear();
                break;
            case Step::CloudAppend: {
                // Whole blocks stay as they are when the file grows or shrinks past them, so
                // the stored bytes after them are a valid continuation.
                const std::size_t whole = std::max<std::size_t>(512, plain_.size() / 512 * 512);
                const std::string tail = randomBytes(1000);
                plain_.resize(whole, '\0');
                ASSERT_TRUE(ordinary.truncate(whole));
                ASSERT_TRUE(ordinary.write(whole, tail));
                const std::string grown = readFile(volume_.stored("doc.bin"));
                ASSERT_TRUE(ordinary.truncate(whole));
                const std::size_t keep = readFile(volume_.stored("doc.bin")).size();
                ASSERT_EQ(
                    cloud.ask("append " + volume_.at("doc.bin") + " " + toHex(grown.substr(keep))),
                    "ok " + std::to_string(grown.size() - keep));
                plain_ += tail;
                break;
            }
            case Step::CloudBlockRevert: {
                constexpr std::size_t kBlock = 7 * 512;
                if (plain_.size() < kBlock + 512) break;
                const std::string before = readFile(volume_.stored("doc.bin"));
                ASSERT_TRUE(ordinary.write(kBlock, randomBytes(512)));
                ASSERT_TRUE(ordinary.read().size() == plain_.size());
                ASSERT_TRUE(
                    cloud.write(kHeaderSize + kBlock, before.substr(kHeaderSize + kBlock, 512)));
                break;
            }
        }
    }

    struct Version {
        std::string plain;
        std::string stored;
    };
    MountedVolume volume_;
    std::vector<Version> versions_;
    std::size_t nextVersion_ = 0;
    std::string plain_;
};

TEST_P(ViewsThroughThePageCache, EachViewAlwaysSeesItsOwnBytesAndSize) {
    plain_ = randomBytes(6000);
    writeFile(volume_.at("doc.bin"), plain_);
    OrdinaryView ordinary(volume_.at("doc.bin"));
    ASSERT_TRUE(ordinary.valid());
    BlockedProbe cloud(VIEW_PROBE);
    ASSERT_EQ(cloud.ask("open " + volume_.at("doc.bin")), "ok");

    expectEachViewItsOwn(ordinary, cloud);
    for (Step step : GetParam().steps) {
        SCOPED_TRACE(stepName(step));
        apply(step, ordinary, cloud);
        if (HasFatalFailure()) return;
        expectEachViewItsOwn(ordinary, cloud);
    }
    const std::string stored = readFile(volume_.stored("doc.bin"));
    if (!plain_.empty()) {
        EXPECT_EQ(decryptStoredFile(volume_.keys(), volume_.stored("doc.bin")), plain_);
        EXPECT_FALSE(revealsPlaintext(stored, plain_));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ViewsThroughThePageCache,
    ::testing::Values(
        Scenario{"OrdinaryChangesFirst",
                 {Step::OrdinaryWrite, Step::OrdinaryDirtyMappingThenCloudStat,
                  Step::CloudBlockRevert, Step::OrdinaryAppend, Step::CloudAppend,
                  Step::OrdinaryWriteOnlyOverwrite, Step::OrdinaryMappedWrite, Step::CloudReplace,
                  Step::OrdinaryMappedWrite, Step::OrdinaryTruncate, Step::CloudReplace,
                  Step::OrdinaryWrite, Step::CloudTruncate, Step::OrdinaryWrite},
                 false},
        Scenario{"CloudChangesFirst",
                 {Step::CloudReplace, Step::OrdinaryDirtyMappingThenCloudStat,
                  Step::CloudBlockRevert, Step::CloudAppend, Step::OrdinaryAppend,
                  Step::OrdinaryMappedWrite, Step::CloudReplace, Step::OrdinaryWriteOnlyOverwrite,
                  Step::OrdinaryWrite, Step::CloudTruncate, Step::OrdinaryWrite,
                  Step::OrdinaryTruncate, Step::CloudReplace, Step::OrdinaryMappedWrite},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// The cloud client's stats, answered with the stored size, never reach the size the kernel
// bounds ordinary page-cache reads with.
TEST(ConcurrentViews, OrdinaryReadsStayExactWhileTheCloudClientStats) {
    MountedVolume volume;
    const std::string plain = randomBytes(10000);
    writeFile(volume.at("doc.bin"), plain);
    BlockedProbe cloud(VIEW_PROBE);
    std::atomic<bool> statting{true};
    std::string lastCloudSize;
    std::thread stats([&] {
        lastCloudSize = cloud.ask("stat-many " + volume.at("doc.bin") + " 4000");
        statting = false;
    });
    int reads = 0, wrong = 0;
    while (statting || reads == 0) {
        ++reads;
        if (readFile(volume.at("doc.bin")) != plain) ++wrong;
    }
    stats.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
    EXPECT_EQ(lastCloudSize, "size " + std::to_string(readFile(volume.stored("doc.bin")).size()));
}

TEST(CloudClientMapping, SharedMappingsAreRefusedToTheCloudClient) {
    MountedVolume volume;
    writeFile(volume.at("doc.bin"), randomBytes(5000));
    BlockedProbe cloud(VIEW_PROBE);
    ASSERT_EQ(cloud.ask("open " + volume.at("doc.bin")), "ok");
    EXPECT_EQ(cloud.ask("map-shared"), "err " + std::to_string(ENODEV));
}

// The ordinary reader's pages stay cached while the cloud client reads every way it can.
TEST(CloudClientMapping, NeverHandsCachedPlaintextToTheCloudClient) {
    MountedVolume volume;
    const std::string plain = randomBytes(20000);
    writeFile(volume.at("doc.bin"), plain);
    const std::string stored = readFile(volume.stored("doc.bin"));
    OrdinaryView ordinary(volume.at("doc.bin"));
    ASSERT_TRUE(ordinary.readMapped(plain.size()) == plain);
    BlockedProbe cloud(VIEW_PROBE);
    ASSERT_EQ(cloud.ask("open " + volume.at("doc.bin")), "ok");
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(ordinary.read() == plain);
        for (off_t at : {0, 4096, 8192}) {
            const std::string mapped = cloud.readMapped(at, 4096);
            EXPECT_TRUE(mapped == "sigbus" || mapped == stored.substr(at, 4096)) << at;
            EXPECT_FALSE(revealsPlaintext(mapped, plain)) << at;
        }
        EXPECT_TRUE(cloud.readAdvised(0, stored.size()) == stored);
        EXPECT_TRUE(ordinary.readMapped(plain.size()) == plain);
    }
}

TEST(PageCacheOption, OffGivesEveryOpenDirectIoAndOnLetsOrdinaryProcessesMapFiles) {
    for (bool on : {false, true}) {
        PageCacheSetting setting(on);
        MountedVolume volume;
        const std::string plain = randomBytes(5000);
        writeFile(volume.at("doc.bin"), plain);
        OrdinaryView ordinary(volume.at("doc.bin"));
        EXPECT_EQ(ordinary.readMapped(plain.size()), on ? plain : "err " + std::to_string(ENODEV))
            << (on ? "on" : "off");
    }
}

}  // namespace

}  // namespace tvlfs
