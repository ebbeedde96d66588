#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/SecureBuffer.h"

namespace tolvarin::common {

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks): the one form in which keys
// and share-key transport texts travel as text.

constexpr std::size_t base64Length(std::size_t byteCount) {
    return (byteCount + 2) / 3 * 4;
}

// Writes base64Length(count) characters, without a terminating NUL.
void encodeBase64(const unsigned char* bytes, std::size_t count, char* text);
std::string encodeBase64(const unsigned char* bytes, std::size_t count);

// Decoding is strict, so that a damaged text is refused instead of becoming other bytes:
// whole groups of four characters from the alphabet, '=' only as the last one or two
// characters, no bits after the last byte, and no empty text. On refusal error says why.

// Decodes into out, which holds at least text.size() / 4 * 3 bytes; the number of bytes.
std::optional<std::size_t> decodeBase64(std::string_view text, unsigned char* out,
                                        std::string& error);
std::optional<SecureBuffer> decodeBase64(std::string_view text, std::string& error);

}  // namespace tolvarin::common
