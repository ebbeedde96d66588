// The speed of the stored format's block coding in memory: every 512-byte block coded in place
// under a file key with its own IV seed, as a stored file's blocks are, on one and two threads.
// Prints one "LABEL<TAB>MiB/s" line per figure; exits non-zero if coding fails or decoding does
// not give the plaintext back.
//
//   block_coding_bench [MIB]      (default 1024)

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

// Codes blocks [first, last) of data in place, block n under seed n XOR the file's IV; false
// when the cipher refuses a block.
bool codeBlocks(const Cipher& cipher, int blockSize, const FileKey& file, unsigned char* data,
                int64_t first, int64_t last, bool encode) {
    for (int64_t n = first; n < last; ++n) {
        unsigned char* block = data + BlockLayout::blockStart(n, blockSize);
        const uint64_t seed = BlockLayout::blockSeed(n, file.fileIV);
        const bool coded = encode ? cipher.blockEncode(block, blockSize, seed, file.key)
                                  : cipher.blockDecode(block, blockSize, seed, file.key);
        if (!coded) return false;
    }
    return true;
}

// Codes the whole buffer split evenly over the threads (thread t uses key t modulo the keys)
// and returns MiB/s, or 0 when a block was refused.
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
            workers.emplace_back(
                [&cipher, blockSize, &file, &data, first, last, encode, &allCoded] {
                    if (!codeBlocks(cipher, blockSize, file, data.data(), first, last, encode))
                        allCoded = false;
                });
        }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!allCoded) return 0;
    return static_cast<double>(data.size()) / (1024.0 * 1024.0) / seconds.count();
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
        if (encode == 0 || decode == 0 || !tvlfs::holdsPattern(data)) {
            std::fprintf(stderr, "block_coding_bench: %s: coding did not restore the data\n",
                         run.label);
            status = 1;
            tvlfs::fillPattern(data);
        }
    }
    tvlfs::openssl_shutdown(true);
    return status;
}
