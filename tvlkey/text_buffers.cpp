/*
 * Moves text between the library's C callers and its C++ code. Texts are malloc'd and
 * NUL-terminated, owned by TextPtr, and wiped before release. Base64 text is decoded into
 * fixed-size key arrays. A failed decode prints a message naming the item and returns an empty
 * optional, so callers only have to test the result.
 */
#include "text_buffers.h"

#include "common/Base64.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvlkey {

void free_and_null_str(char** text) {
    if (text == nullptr || *text == nullptr) return;
    // Only the bytes before the first NUL are overwritten; the terminator itself is not.
    OPENSSL_cleanse(*text, strlen(*text));
    free(*text);
    *text = nullptr;
}

TextPtr copyText(std::string_view text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    // Returns null when allocation fails, so callers test the pointer before using it.
    if (copy == nullptr) return nullptr;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return TextPtr(copy);
}

TextPtr encodeBase64(const unsigned char* bytes, std::size_t count) {
    // calloc zeroes the area, so the byte after the encoded text is already its terminator.
    TextPtr text(static_cast<char*>(calloc(tolvarin::common::base64Length(count) + 1, 1)));
    if (text) tolvarin::common::encodeBase64(bytes, count, text.get());
    return text;
}

std::optional<SecureBuffer> decodeBase64(const char* text, const char* what) {
    // Preset so that a null text is reported as missing, since no decoder runs to set another
    // message.
    std::string error = "it is missing";
    std::optional<SecureBuffer> bytes;
    if (text != nullptr) bytes = tolvarin::common::decodeBase64(text, error);
    if (!bytes) printf("Failed to decode %s: %s\n", what, error.c_str());
    return bytes;
}

std::optional<Wrapping> decodeWrapping(const char* text, const char* what) {
    const auto bytes = decodeBase64(text, what);
    if (!bytes) return std::nullopt;
    if (bytes->size() != kEncodedKeyBytes) {
        printf("Wrong length of %s: %zu bytes instead of %d\n", what, bytes->size(),
               kEncodedKeyBytes);
        return std::nullopt;
    }
    Wrapping wrapping;
    std::copy(bytes->data(), bytes->data() + kEncodedKeyBytes, wrapping.begin());
    return wrapping;
}

std::optional<KeySalt> decodeKeySalt(const char* text) {
    const auto bytes = decodeBase64(text, "key salt");
    if (!bytes) return std::nullopt;
    KeySalt salt{};
    // A 16-byte salt gets 4 zero bytes appended; a 24-byte salt loses its last 4 bytes.
    std::copy_n(bytes->data(), std::min(bytes->size(), kKeySaltBytes), salt.begin());
    return salt;
}

}  // namespace tvlkey
