/*
 * Test helpers for the volume format: a temporary folder that removes itself, reading and writing
 * a whole file's bytes, a repeatable byte pattern, a configuration built from literal key texts,
 * and CipherFile, which puts the cipher layer over one raw stored file. They fit together as
 * config, then a CipherFile on a TempDir path. readFileBytes and writeFileBytes reach the stored
 * bytes beneath the cipher layer, so a test can inspect them or tamper with them.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CipherFileIO.h"
#include "FSConfigBuilder.h"
#include "RawFileIO.h"

namespace tvlfs {

// A temporary directory removed with everything in it, also when a test fails.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tvlfs-format-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in pattern's buffer and creates the folder, so each
        // TempDir gets a folder of its own under the system temp directory.
        path_ = ::mkdtemp(pattern.data());
    }
    // remove_all takes the folder and everything still in it, so files a test leaves behind need
    // no cleanup.
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::vector<unsigned char> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode; a file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    // trunc leaves the file holding exactly bytes afterwards, creating it when it does not exist.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> patternBytes(size_t size, unsigned seed = 1) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + seed * 7) ^ (i >> 8));
    return bytes;
}

// The configuration a mount builds, with the key texts' own bytes as key material.
inline std::shared_ptr<FSConfig> makeTestConfig(const std::string& userKeyText,
                                                const std::string& shareKeyText,
                                                const std::string& shareKeyId,
                                                const std::string& ownerId = "1234") {
    // The key fields point into the argument strings, which stay alive for the whole buildFSConfig
    // call.
    VolumeKeyBytes keys;
    keys.userKey = reinterpret_cast<const unsigned char*>(userKeyText.data());
    keys.userKeyLength = static_cast<int>(userKeyText.size());
    keys.shareKey = reinterpret_cast<const unsigned char*>(shareKeyText.data());
    keys.shareKeyLength = static_cast<int>(shareKeyText.size());
    keys.shareKeyId = shareKeyId;
    keys.ownerId = ownerId;
    std::string error;
    // error is dropped, so a failed build is seen only through what buildFSConfig returns.
    return buildFSConfig(std::make_shared<VolumeOpts>(), keys, error);
}

// One stored file seen through the cipher layer, as a file node holds it.
struct CipherFile {
    CipherFile(const std::string& path, std::shared_ptr<FSConfig> config, int flags = O_RDWR)
        : raw(std::make_shared<RawFileIO>(path)), io(raw, std::move(config)) {
        // flags defaults to O_RDWR so one CipherFile can both write and read.
        io.open(flags);
    }
    bool write(int64_t offset, const std::vector<unsigned char>& data) {
        // The request is given a copy's buffer, so the caller's vector is never handed to the
        // cipher layer.
        auto copy = data;
        return io.write(IORequest{offset, static_cast<int>(copy.size()), copy.data()});
    }
    std::vector<unsigned char> read(int64_t offset, int length) {
        std::vector<unsigned char> out(static_cast<size_t>(length));
        const ssize_t got = io.read(IORequest{offset, length, out.data()});
        // Trims out to the bytes actually read; a negative result leaves it empty.
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
    // raw is declared before io, so it is built first and io's initializer receives a live
    // pointer; swapping the two fields would hand io a null one.
    std::shared_ptr<RawFileIO> raw;
    CipherFileIO io;
};

}  // namespace tvlfs
