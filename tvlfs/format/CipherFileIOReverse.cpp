// Reverse encryption: a folder of plain files shown as their encrypted form, so reading
// encodes and writing decodes. Kept for volumes configured that way; this product never
// turns it on, which is why it lives apart from the live path in CipherFileIO.cpp.
#include "CipherFileIO.h"

namespace tvlfs {

bool CipherFileIO::reverseDecodeBlock(unsigned char* data, int size, uint64_t seed) const {
    return size == _blockSize ? cipher_->blockEncode(data, size, seed, fek_)
                              : cipher_->streamEncode(data, size, seed, fek_);
}

bool CipherFileIO::reverseEncodeBlock(unsigned char* data, int size, uint64_t seed) const {
    return size == _blockSize ? cipher_->blockDecode(data, size, seed, fek_)
                              : cipher_->streamDecode(data, size, seed, fek_);
}

}  // namespace tvlfs
