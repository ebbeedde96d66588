#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "TempDir.h"

namespace tvlfs {

namespace volume_test {

// The view probe copied under a "/.dropbox-dist/" folder and running, so that the volume
// takes it for the cloud client; see ViewProbe.cpp for its commands.
class BlockedProbe {
public:
    explicit BlockedProbe(const std::string& probeBinary);
    // Closes its input, so the probe ends and its file is released.
    ~BlockedProbe();
    BlockedProbe(const BlockedProbe&) = delete;
    BlockedProbe& operator=(const BlockedProbe&) = delete;

    // One command line in, its answer line out.
    std::string ask(const std::string& command);

    // The probe's commands, with bytes as bytes. A read that fails answers with its error
    // line ("err 5", "sigbus") in place of bytes.
    std::string read(off_t offset, std::size_t length);
    std::string readMapped(off_t offset, std::size_t length);
    std::string readAdvised(off_t offset, std::size_t length);
    bool write(off_t offset, const std::string& bytes);
    // -1 when the stat fails.
    long long fileSize();
    long long pathSize(const std::string& path);

private:
    std::string bytesOf(const std::string& answer);
    long long sizeOf(const std::string& answer);

    TempDir home_;
    pid_t pid_ = -1;
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

}  // namespace volume_test

}  // namespace tvlfs
