// Requests large enough to be coded on both cores: the stored bytes, the plaintext read back
// and the report of a block that fails must be those of coding one block after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "BlockLayout.h"
#include "CipherFileIO.h"
#include "CipherHeader.h"
#include "TestVolume.h"

namespace tvlfs {

namespace {

// Plain bytes per block: whole 512-byte blocks are block-coded and a shorter last block is
// stream-coded, as codedOneByOne reproduces.
constexpr int kBlock = 512;

// The volume's cipher, except that decoding fails for the blocks of one file named here.
class FailingDecodeCipher : public Cipher {
public:
    // fileIV is the IV derived from the file's key, and blocks holds block numbers, not seeds;
    // fails() maps a seed back to its block number.
    FailingDecodeCipher(std::shared_ptr<Cipher> real, uint64_t fileIV, std::set<int64_t> blocks)
        : real_(std::move(real)), fileIV_(fileIV), failing_(std::move(blocks)) {}

    // Every method but the three decoders forwards unchanged to the real cipher, so files written
    // through this cipher match the real one byte for byte.
    rel::Interface interface() const override { return real_->interface(); }
    CipherKey newKey(const char* password, int length, int& iterations, long durationMs,
                     const unsigned char* salt, int saltLength) override {
        return real_->newKey(password, length, iterations, durationMs, salt, saltLength);
    }
    CipherKey newKey(const char* password, int length) override {
        return real_->newKey(password, length);
    }
    CipherKey newKey(const unsigned char* data, int length) override {
        return real_->newKey(data, length);
    }
    CipherKey newRandomKey() override { return real_->newRandomKey(); }
    CipherKey readKey(const unsigned char* data, const CipherKey& master, bool check) override {
        return real_->readKey(data, master, check);
    }
    void writeKey(const CipherKey& key, unsigned char* out, const CipherKey& master) override {
        real_->writeKey(key, out, master);
    }
    std::string encodeAsString(const CipherKey& key, const CipherKey& encoding) override {
        return real_->encodeAsString(key, encoding);
    }
    bool compareKey(const CipherKey& a, const CipherKey& b) const override {
        return real_->compareKey(a, b);
    }
    int keySize() const override { return real_->keySize(); }
    int encodedKeySize() const override { return real_->encodedKeySize(); }
    int cipherBlockSize() const override { return real_->cipherBlockSize(); }
    bool randomize(unsigned char* buffer, int length, bool strong) const override {
        return real_->randomize(buffer, length, strong);
    }
    uint64_t MAC_64(const unsigned char* data, int length, const CipherKey& key,
                    uint64_t* chainedIV) const override {
        return real_->MAC_64(data, length, key, chainedIV);
    }
    bool streamEncode(unsigned char* b, int size, uint64_t iv, const CipherKey& k) const override {
        return real_->streamEncode(b, size, iv, k);
    }
    bool streamDecode(unsigned char* b, int size, uint64_t iv, const CipherKey& k) const override {
        return !fails(iv) && real_->streamDecode(b, size, iv, k);
    }
    bool blockEncode(unsigned char* b, int size, uint64_t iv, const CipherKey& k) const override {
        return real_->blockEncode(b, size, iv, k);
    }
    bool blockDecode(unsigned char* b, int size, uint64_t iv, const CipherKey& k) const override {
        return !fails(iv) && real_->blockDecode(b, size, iv, k);
    }
    bool helperBlockDecode(unsigned char* b, int size, uint64_t iv,
                           const CipherKey& k) const override {
        // The helper thread's decode path is wrapped as well, so a listed block fails whichever
        // thread decodes it.
        return !fails(iv) && real_->helperBlockDecode(b, size, iv, k);
    }

private:
    // Treats seed XOR fileIV as the block number, so a listed block fails on any decode path while
    // encoding is never touched.
    bool fails(uint64_t seed) const {
        return failing_.count(static_cast<int64_t>(seed ^ fileIV_)) != 0;
    }

    std::shared_ptr<Cipher> real_;
    uint64_t fileIV_;
    std::set<int64_t> failing_;
};

// Each test gets its own temporary directory and a config with fixed key phrases, so files from
// one test never reach another.
class LargeRequestTest : public testing::Test {
protected:
    TempDir dir_;
    std::shared_ptr<FSConfig> config_ =
        makeTestConfig("user kek", "share key", "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
};

// What block-by-block coding stores for plain under fek: whole blocks block-coded, a short
// last block stream-coded.
std::vector<unsigned char> codedOneByOne(Cipher& cipher, const CipherKey& fek,
                                         std::vector<unsigned char> plain) {
    // Seeds come from the file key's IV and the block number, in the same way the file layer seeds
    // them.
    const uint64_t fileIV = fileIVFromKey(fek);
    // For 1 MiB this makes 2048 block-coded blocks and no tail; for 3 MiB + 77 bytes it makes 6144
    // whole blocks plus one 77-byte stream-coded block.
    for (size_t start = 0; start < plain.size(); start += kBlock) {
        const int size = static_cast<int>(std::min<size_t>(kBlock, plain.size() - start));
        const uint64_t seed = BlockLayout::blockSeed(static_cast<int64_t>(start / kBlock), fileIV);
        if (size == kBlock)
            cipher.blockEncode(plain.data() + start, size, seed, fek);
        else
            cipher.streamEncode(plain.data() + start, size, seed, fek);
    }
    // plain is taken by value, so coding in place returns a coded copy and leaves the caller's
    // bytes alone.
    return plain;
}

}  // namespace

TEST_F(LargeRequestTest, LargeWritesAndReadsCodeEveryBlockAsOneByOne) {
    const std::string path = dir_.file("large");
    writeFileBytes(path, {});
    // 3 MiB + 77 bytes gives 6144 whole blocks and a 77-byte last block, so both coding modes are
    // used.
    auto model = patternBytes(3 * 1024 * 1024 + 77, 4);
    CipherFile file(path, config_);
    // A whole file in one request, then large overwrites at block starts and inside blocks.
    ASSERT_TRUE(file.write(0, model));
    struct Change {
        int64_t offset;
        int length;
    };
    // The first change starts on block 1000's boundary; the second starts inside block 0 and ends
    // inside block 391; the third starts 1000 bytes before 3 MiB and runs past the old end, so the
    // file grows to 3214728 bytes with a 392-byte last block.
    for (const Change& change : {Change{512 * 1000, 1 << 20}, Change{333, 200000},
                                 Change{3 * 1024 * 1024 - 1000, 70000}}) {
        const auto data = patternBytes(static_cast<size_t>(change.length), 11);
        ASSERT_TRUE(file.write(change.offset, data));
        // The model grows only when a change reaches past its end, which keeps it in step with the
        // file.
        if (model.size() < static_cast<size_t>(change.offset + change.length))
            model.resize(static_cast<size_t>(change.offset + change.length));
        std::copy(data.begin(), data.end(), model.begin() + change.offset);
    }
    const CipherKey fek = file.io.getFek();
    const auto stored = readFileBytes(path);
    // The stored file is a 512-byte header followed by coded blocks of the same length as the
    // plaintext.
    ASSERT_EQ(stored.size(), model.size() + 512);
    EXPECT_TRUE(std::vector<unsigned char>(stored.begin() + 512, stored.end()) ==
                codedOneByOne(*config_->cipher, fek, model));
    EXPECT_TRUE(file.read(0, static_cast<int>(model.size())) == model);
    // Starts 100 bytes into block 0, so the read begins and ends inside blocks.
    EXPECT_TRUE(file.read(100, 1 << 20) ==
                std::vector<unsigned char>(model.begin() + 100, model.begin() + 100 + (1 << 20)));
}

// Both files must match block-by-block coding under each file's own key, whichever thread coded
// them.
TEST_F(LargeRequestTest, FilesCodedAtOnceOnBothCoresKeepTheirOwnKeys) {
    // Two callers with large requests on two files at once: one of them shares its run with
    // the helper while the other codes alone, each under its own file key.
    std::vector<std::string> paths = {dir_.file("a"), dir_.file("b")};
    const std::vector<std::vector<unsigned char>> contents = {patternBytes(1 << 20, 1),
                                                              patternBytes(1 << 20, 2)};
    {
        // jthreads join when this scope ends, so the checks below see both files complete.
        std::vector<std::jthread> writers;
        for (size_t i = 0; i < paths.size(); ++i) {
            writers.emplace_back([&, i] {
                writeFileBytes(paths[i], {});
                CipherFile file(paths[i], config_);
                for (int round = 0; round < 8; ++round) {
                    EXPECT_TRUE(file.write(0, contents[i]));
                    EXPECT_TRUE(file.read(0, 1 << 20) == contents[i]);
                }
            });
        }
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        // Reopening read-only gives access to the file key stored in the header, which is needed
        // to predict the stored bytes.
        CipherFile file(paths[i], config_, O_RDONLY);
        const auto stored = readFileBytes(paths[i]);
        EXPECT_TRUE(std::vector<unsigned char>(stored.begin() + 512, stored.end()) ==
                    codedOneByOne(*config_->cipher, file.io.getFek(), contents[i]));
    }
}

TEST_F(LargeRequestTest, LargeReadsEndBeforeTheFirstBlockThatFailsToDecode) {
    const auto plain = patternBytes(2048 * kBlock + 100, 6);
    const std::string path = dir_.file("failing");
    writeFileBytes(path, {});
    // The IV is taken while the file is still open with the real cipher, before any failing cipher
    // is installed.
    uint64_t fileIV = 0;
    {
        CipherFile file(path, config_);
        ASSERT_TRUE(file.write(0, plain));
        fileIV = fileIVFromKey(file.io.getFek());
    }
    struct Case {
        std::set<int64_t> failing;
        ssize_t expected;
    };
    // Expected counts: no failure reads everything; block 0 failing gives -1 because nothing
    // precedes it; block 1 gives 512 bytes; with blocks 1900 and 300 failing the earlier one wins,
    // giving 300 * 512 = 153600 bytes.
    const Case cases[] = {
        {{}, static_cast<ssize_t>(plain.size())},
        {{0}, -1},
        {{1}, kBlock},
        {{1023}, 1023 * kBlock},
        {{2047}, 2047 * kBlock},
        {{2048}, 2048 * kBlock},  // the short last block
        {{1900, 300}, 300 * kBlock},
    };
    const std::shared_ptr<Cipher> real = config_->cipher;
    for (const Case& c : cases) {
        // A new failing cipher is installed before the file is opened for each case, so every read
        // in that case decodes through it.
        config_->cipher = std::make_shared<FailingDecodeCipher>(real, fileIV, c.failing);
        CipherFile file(path, config_, O_RDONLY);
        // Several times, so that the failing block falls to either thread.
        for (int run = 0; run < 20; ++run) {
            std::vector<unsigned char> out(plain.size());
            // Reads through the IO layer directly so the raw ssize_t result, including -1, can be
            // checked.
            const ssize_t got =
                file.io.read(IORequest{0, static_cast<int>(out.size()), out.data()});
            ASSERT_EQ(got, c.expected) << "first failing block " << *c.failing.begin();
            // Only the bytes reported as read must equal the plaintext; -1 leaves nothing to
            // compare.
            if (got > 0) {
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, plain.begin()));
            }
        }
    }
    // Restores the real cipher so the fixture's config is as it was before the test.
    config_->cipher = real;
}

}  // namespace tvlfs
