/*
 * Default answers for layers that don't override them: block size 1, IV accepted, no fek, header
 * update succeeds.
 */
#include "FileIO.h"

namespace tvlfs {

FileIO::~FileIO() = default;

int FileIO::blockSize() const {
    return 1;
}

bool FileIO::setIV(uint64_t) {
    return true;
}

CipherKey FileIO::getFek() {
    return nullptr;
}

bool FileIO::updateCipherHeader(bool) {
    return true;
}

}  // namespace tvlfs
