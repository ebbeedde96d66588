// The speed of the stored format's block coding in memory: every 512-byte block coded in place
// under a file key with its own IV seed, as a stored file's blocks are, on one and two threads,
// and in requests of several sizes shared with the volume's coding helper as the volume shares
// them. Prints one "LABEL<TAB>MiB/s" line per figure; exits non-zero if coding fails or decoding
// does not give the plaintext back.
//
//   block_coding_bench [MIB]      (default 1024)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BlockLayout.h"
#include "Cipher.h"
#include "CipherHeader.h"
#include "CodingHelper.h"
#include "VolumeConfig.h"
#include "openssl.h"

namespace tvlfs {

namespace {

struct FileKey {
    CipherKey key;
    uint64_t fileIV;
};

unsigned char patternByte(size_t i) {
    return static_cast<unsigned char>((i * 131) ^ (i >> 9));
}

void fillPattern(std::vector<unsigned char>& data) {
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = patternByte(i);
}

bool holdsPattern(const std::vector<unsigned char>& data) {
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] != patternByte(i)) return false;
    return true;
}

// Codes block n of data in place under seed n XOR the file's IV, on the helper's cipher
// contexts when onHelper; false when the cipher refuses it.
bool codeBlock(const Cipher& cipher, int blockSize, const FileKey& file, unsigned char* data,
               int64_t n, bool encode, bool onHelper) {
    unsigned char* block = data + BlockLayout::blockStart(n, blockSize);
    const uint64_t seed = BlockLayout::blockSeed(n, file.fileIV);
    if (onHelper)
        return encode ? cipher.helperBlockEncode(block, blockSize, seed, file.key)
                      : cipher.helperBlockDecode(block, blockSize, seed, file.key);
    return encode ? cipher.blockEncode(block, blockSize, seed, file.key)
                  : cipher.blockDecode(block, blockSize, seed, file.key);
}

double mibPerSecond(size_t bytes, std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds.count();
}

// Codes the whole buffer split evenly over the threads (thread t uses key t modulo the keys,
// every thread after the first on the helper's contexts, as the volume's helper does) and
// returns MiB/s, or 0 when a block was refused.
double codeAll(const Cipher& cipher, int blockSize, const std::vector<FileKey>& keys,
               unsigned threads, std::vector<unsigned char>& data, bool encode) {
    const int64_t blocks = static_cast<int64_t>(data.size()) / blockSize;
    std::atomic<bool> allCoded = true;
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            const FileKey& file = keys[t % keys.size()];
            const int64_t first = blocks * t / threads;
            const int64_t last = blocks * (t + 1) / threads;
            workers.emplace_back([&, t, first, last] {
                for (int64_t n = first; n < last; ++n)
                    if (!codeBlock(cipher, blockSize, file, data.data(), n, encode, t > 0))
                        allCoded = false;
            });
        }
    }
    return allCoded ? mibPerSecond(data.size(), start) : 0;
}

// Codes the buffer one request of requestBytes after another, each shared with a coding
// helper as the volume shares a large request, and returns MiB/s, or 0 when a block was refused.
double codeInRequests(const Cipher& cipher, int blockSize, const FileKey& file, int requestBytes,
                      std::vector<unsigned char>& data, bool encode) {
    CodingHelper helper;
    const int64_t blocks = static_cast<int64_t>(data.size()) / blockSize;
    const int64_t perRequest = requestBytes / blockSize;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t first = 0; first < blocks; first += perRequest) {
        const int64_t count = std::min(perRequest, blocks - first);
        const int64_t coded = helper.code(count, [&](int64_t block, bool onHelper) {
            return codeBlock(cipher, blockSize, file, data.data(), first + block, encode, onHelper);
        });
        if (coded != count) return 0;
    }
    return mibPerSecond(data.size(), start);
}

// Whether a figure was measured and the buffer holds the plaintext again; restores it if not.
bool restored(const char* label, double encode, double decode, std::vector<unsigned char>& data) {
    if (encode != 0 && decode != 0 && holdsPattern(data)) return true;
    std::fprintf(stderr, "block_coding_bench: %s: coding did not restore the data\n", label);
    fillPattern(data);
    return false;
}

FileKey newFileKey(tvlfs::Cipher& cipher) {
    tvlfs::CipherKey key = cipher.newRandomKey();
    if (!key) {
        std::fprintf(stderr, "block_coding_bench: no random key\n");
        std::exit(1);
    }
    return {key, tvlfs::fileIVFromKey(key)};
}

}  // namespace

}  // namespace tvlfs

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
    if (argc > 2 || mib <= 0) {
        std::fprintf(stderr, "usage: block_coding_bench [MIB]\n");
        return 2;
    }
    tvlfs::openssl_init(true);
    const tvlfs::VolumeConfig volume;
    std::shared_ptr<tvlfs::Cipher> cipher = tvlfs::Cipher::New("AES", volume.keySize);
    std::vector<unsigned char> data(static_cast<size_t>(mib) * 1024 * 1024);
    tvlfs::fillPattern(data);

    const tvlfs::FileKey first = tvlfs::newFileKey(*cipher);
    const tvlfs::FileKey second = tvlfs::newFileKey(*cipher);
    struct Run {
        const char* label;
        std::vector<tvlfs::FileKey> keys;
        unsigned threads;
    };
    // Two threads on one key are one large request of one file; two keys are two files at once.
    const Run runs[] = {{"1 thread", {first}, 1},
                        {"2 threads, one file key", {first}, 2},
                        {"2 threads, a file key each", {first, second}, 2}};
    int status = 0;
    for (const Run& run : runs) {
        const double encode =
            tvlfs::codeAll(*cipher, volume.blockSize, run.keys, run.threads, data, true);
        const double decode =
            codeAll(*cipher, volume.blockSize, run.keys, run.threads, data, false);
        std::printf("encode, %s\t%.1f\ndecode, %s\t%.1f\n", run.label, encode, run.label, decode);
        std::fflush(stdout);
        if (!tvlfs::restored(run.label, encode, decode, data)) status = 1;
    }
    // Where sharing a request with the helper starts to pay: compare with one thread above.
    for (const int kib : {32, 64, 128, 256, 512, 1024}) {
        const std::string label = std::to_string(kib) + " KiB requests, shared with the helper";
        const int bytes = kib * 1024;
        const double encode =
            tvlfs::codeInRequests(*cipher, volume.blockSize, first, bytes, data, true);
        const double decode =
            tvlfs::codeInRequests(*cipher, volume.blockSize, first, bytes, data, false);
        std::printf("encode, %s\t%.1f\ndecode, %s\t%.1f\n", label.c_str(), encode, label.c_str(),
                    decode);
        std::fflush(stdout);
        if (!tvlfs::restored(label.c_str(), encode, decode, data)) status = 1;
    }
    tvlfs::openssl_shutdown(true);
    return status;
}
