/*
 * Tests copying files into the volume with many write patterns. A file holding a stored form the
 * volume itself produced keeps that stored form byte for byte, while plaintext sources get
 * encrypted exactly once. copyMethods lists the patterns, and copyInto applies one through chunked
 * writes or dd. A second test checks that a copy whose file is still held open elsewhere reads as
 * plaintext as soon as its writer closes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MountedVolume.h"
#include "StoredFiles.h"

namespace tvlfs {

namespace {

using namespace volume_test;

// Writes source into a new file of the volume in writes of the given sizes, cycling through them.
void writeInChunks(const std::string& path, const std::string& source,
                   const std::vector<size_t>& sizes) {
    // Truncating gives each method an empty file to start from.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    size_t offset = 0;
    for (size_t i = 0; offset < source.size(); ++i) {
        // With sizes {511} and 3112 bytes, this makes six writes of 511 (3066) and then one of 46.
        const size_t n = std::min(sizes[i % sizes.size()], source.size() - offset);
        ASSERT_EQ(write(fd, source.data() + offset, n), static_cast<ssize_t>(n)) << path;
        offset += n;
    }
    EXPECT_EQ(close(fd), 0) << path;
}

// How a source file is written into the volume: in writes of the given sizes, cycling
// through them, or with dd when there are none.
struct CopyMethod {
    std::string name;
    std::vector<size_t> writeSizes;
};

std::vector<CopyMethod> copyMethods() {
    // The fixed seed gives the same 64 sizes, each from 1 to 1500, on every run.
    std::mt19937 random(21);
    std::vector<size_t> randomSizes;
    for (int i = 0; i < 64; ++i)
        randomSizes.push_back(1 + random() % 1500);
    return {{"writes of 1", {1}},       {"writes of 100", {100}},       {"writes of 511", {511}},
            {"writes of 513", {513}},   {"writes of 700", {700}},       {"writes of 1000", {1000}},
            {"writes of 4096", {4096}}, {"random writes", randomSizes}, {"dd bs=1000", {}}};
}

void copyInto(const CopyMethod& method, const std::string& from, const std::string& to) {
    // An empty size list selects dd with 1000-byte blocks.
    if (method.writeSizes.empty())
        EXPECT_EQ(shell("dd status=none bs=1000 if=" + quoted(from) + " of=" + quoted(to)), 0);
    else
        writeInChunks(to, readFile(from), method.writeSizes);
}

TEST(CopyIn, StoredFilesStayByteIdenticalAndPlainFilesAreEncryptedOnceWhateverTheWriteSizes) {
    MountedVolume volume;
    TempDir outside;
    const std::string plain = randomBytes(2600);
    writeFile(volume.at("source.bin"), plain);
    const std::string stored = readFile(volume.stored("source.bin"));
    // Plaintext of 2600 bytes is stored as 3112. The plaintext source below has that same length,
    // so length alone cannot mark a file as already stored.
    ASSERT_EQ(stored.size(), 3112u);
    writeFile(outside / "stored", stored);
    const std::string plainSource = randomBytes(3112);
    writeFile(outside / "plain", plainSource);
    const std::string shortSource = randomBytes(300);
    writeFile(outside / "short", shortSource);

    int index = 0;
    for (const CopyMethod& method : copyMethods()) {
        SCOPED_TRACE(method.name);
        const std::string name = "copy" + std::to_string(index++);
        copyInto(method, outside / "stored", volume.at(name + ".stored"));
        // A copied stored file must land unchanged, not be encrypted a second time.
        EXPECT_TRUE(readFile(volume.stored(name + ".stored")) == stored) << "stored file changed";
        EXPECT_TRUE(readFile(volume.at(name + ".stored")) == plain);

        for (const std::string& source : {std::string("plain"), std::string("short")}) {
            const std::string expected = source == "plain" ? plainSource : shortSource;
            copyInto(method, outside / source, volume.at(name + "." + source));
            const std::string result = readFile(volume.stored(name + "." + source));
            // A plaintext source gains the signature and exactly one header's worth of bytes.
            EXPECT_TRUE(hasSignature(result)) << source;
            EXPECT_EQ(result.size(), expected.size() + kHeaderSize) << source;
            EXPECT_TRUE(readFile(volume.at(name + "." + source)) == expected) << source;
        }
    }
}

// The kernel answers close() before the volume hears that the copy's open is gone; an open
// held elsewhere makes that moment last, so the next reader must not see the stored bytes.
TEST(CopyIn, AStoredCopyReadsAsPlaintextOnceItsWriterClosedWhileTheFileStaysOpen) {
    MountedVolume volume;
    const std::string plain = randomBytes(20000);
    writeFile(volume.at("source.bin"), plain);
    const std::string stored = readFile(volume.stored("source.bin"));
    // O_CREAT makes copy.bin exist and stay open for the whole test.
    Descriptor held(open(volume.at("copy.bin").c_str(), O_RDONLY | O_CREAT, 0644));
    ASSERT_TRUE(held.valid());

    writeFile(volume.at("copy.bin"), stored);
    // The buffer is one byte longer than the plaintext, so a read of exactly plain.size() shows
    // the stored bytes are not being served.
    std::string seen(plain.size() + 1, '\0');
    EXPECT_EQ(pread(held.get(), seen.data(), seen.size(), 0), static_cast<ssize_t>(plain.size()));
    EXPECT_TRUE(seen.substr(0, plain.size()) == plain);
    EXPECT_TRUE(readFile(volume.at("copy.bin")) == plain);
    EXPECT_TRUE(readFile(volume.stored("copy.bin")) == stored) << "stored file changed";
}

}  // namespace

}  // namespace tvlfs
