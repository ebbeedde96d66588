#pragma once

#include <cstddef>
#include <string_view>

namespace tolvarin::common {

// Bytes of a secret (key material, a password, a decrypted document) in memory from the
// secure allocator: zero-filled on creation, locked into memory, wiped before release.
// Move-only, so no unwiped copy can be made by accident.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::size_t size);
    SecureBuffer(const void* bytes, std::size_t size);
    explicit SecureBuffer(std::string_view text) : SecureBuffer(text.data(), text.size()) {}
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    ~SecureBuffer() { release(); }

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    // Overwrites the bytes with zeros and keeps the buffer.
    void wipe();
    // Keeps the first size bytes (never grows); the rest is wiped.
    void shrink(std::size_t size);
    // Grows into a new buffer, so the old bytes are wiped rather than left behind.
    void append(std::string_view more);

private:
    void release();

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    // What the allocator handed out; size_ may shrink below it.
    std::size_t capacity_ = 0;
};

}  // namespace tolvarin::common
