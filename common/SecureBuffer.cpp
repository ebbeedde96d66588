/*
 * Owns one block from SecureAllocator and keeps its allocated capacity apart from its visible
 * size, so wiping and release cover the whole block even after shrink. Moves hand the pointer over
 * and leave the source empty, and append builds a larger buffer and moves it in.
 */
#include "common/SecureBuffer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "common/SecureAllocator.h"

namespace tolvarin::common {

SecureBuffer::SecureBuffer(std::size_t size)
    : data_(static_cast<unsigned char*>(SecureAllocator::allocate(size))),
      size_(size),
      capacity_(size) {}

SecureBuffer::SecureBuffer(const void* bytes, std::size_t size) : SecureBuffer(size) {
    if (size != 0) std::memcpy(data_, bytes, size);
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
        // The current block is released before the other's is taken; without this it would leak.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void SecureBuffer::wipe() {
    if (data_ != nullptr) OPENSSL_cleanse(data_, capacity_);
}

void SecureBuffer::shrink(std::size_t size) {
    if (size >= size_) return;
    // Only the dropped tail is cleansed: shrinking 13 bytes to 4 zeroes bytes 4 to 12, and the
    // capacity stays 13.
    OPENSSL_cleanse(data_ + size, size_ - size);
    size_ = size;
}

void SecureBuffer::append(std::string_view more) {
    // The final move assignment releases the old block, and grown is left empty.
    SecureBuffer grown(size_ + more.size());
    if (size_ != 0) std::memcpy(grown.data_, data_, size_);
    if (!more.empty()) std::memcpy(grown.data_ + size_, more.data(), more.size());
    *this = std::move(grown);
}

void SecureBuffer::release() {
    SecureAllocator::release(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace tolvarin::common
