/*
 * Converts bytes to standard Base64 text and back. Decoding checks the whole text's shape first
 * (length, padding, alphabet). Only then does it turn each group of four characters into 24 bits
 * and emit one to three bytes. It refuses a group whose unused low bits are set. The string and
 * SecureBuffer overloads size their buffers from base64Length or text.size() / 4 * 3 and call the
 * pointer forms.
 */
#include "common/Base64.h"

#include <cstdio>

namespace tolvarin::common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextetOf(char digit) {
    if (digit >= 'A' && digit <= 'Z') return digit - 'A';
    if (digit >= 'a' && digit <= 'z') return digit - 'a' + 26;
    if (digit >= '0' && digit <= '9') return digit - '0' + 52;
    if (digit == '+') return 62;
    if (digit == '/') return 63;
    return -1;
}

std::string describeCharacter(char digit, std::size_t position) {
    char text[64];
    const auto code = static_cast<unsigned char>(digit);
    // Only printable non-space ASCII is quoted; space, control and high bytes are shown in hex so
    // the message stays readable.
    if (code > 0x20 && code < 0x7f)
        std::snprintf(text, sizeof text, "'%c' at position %zu", digit, position);
    else
        std::snprintf(text, sizeof text, "byte 0x%02x at position %zu", code, position);
    return text;
}

// The number of '=' at the end, or the reason the text is not well-formed Base64.
std::optional<std::size_t> checkShape(std::string_view text, std::string& error) {
    if (text.empty()) {
        error = "the text is empty";
        return std::nullopt;
    }
    if (text.size() % 4 != 0) {
        error = "its length " + std::to_string(text.size()) + " is not a multiple of 4";
        return std::nullopt;
    }
    std::size_t padding = 0;
    // With the length a multiple of 4, only the last two characters can count as padding: "QQ=="
    // gives 2, "QUI=" gives 1.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    // Padding is left out of the scan, so any '=' before it is refused; "====" fails at position
    // 0.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (text[i] == '=') {
            error = "'=' at position " + std::to_string(i) + " is not at the end";
            return std::nullopt;
        }
        if (sextetOf(text[i]) < 0) {
            error = describeCharacter(text[i], i) + " is not in the Base64 alphabet";
            return std::nullopt;
        }
    }
    return padding;
}

}  // namespace

void encodeBase64(const unsigned char* bytes, std::size_t count, char* text) {
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t remaining = count - i;
        // Missing bytes of the last group count as zero; one byte 0x4D gives group 0x4D0000, which
        // encodes as "TQ==".
        const unsigned int group =
            (static_cast<unsigned int>(bytes[i]) << 16) |
            (remaining > 1 ? static_cast<unsigned int>(bytes[i + 1]) << 8 : 0) |
            (remaining > 2 ? bytes[i + 2] : 0);
        *text++ = kAlphabet[(group >> 18) & 0x3f];
        *text++ = kAlphabet[(group >> 12) & 0x3f];
        *text++ = remaining > 1 ? kAlphabet[(group >> 6) & 0x3f] : '=';
        *text++ = remaining > 2 ? kAlphabet[group & 0x3f] : '=';
    }
}

std::string encodeBase64(const unsigned char* bytes, std::size_t count) {
    std::string text(base64Length(count), '\0');
    encodeBase64(bytes, count, text.data());
    return text;
}

std::optional<std::size_t> decodeBase64(std::string_view text, unsigned char* out,
                                        std::string& error) {
    const std::optional<std::size_t> padding = checkShape(text, error);
    if (!padding) return std::nullopt;
    std::size_t produced = 0;
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        // Only the last group can be short: 4 - padding digits, so "TQ==" has 2 digits.
        const std::size_t digits = last ? 4 - *padding : 4;
        unsigned int bits = 0;
        for (std::size_t i = 0; i < 4; ++i)
            bits = (bits << 6) |
                   (i < digits ? static_cast<unsigned int>(sextetOf(text[group + i])) : 0);
        // Two digits carry one byte, three carry two, four carry three.
        const std::size_t bytes = digits - 1;
        // Bits below the last whole byte must be zero; otherwise two texts would mean one key.
        if (bytes < 3 && (bits & ((1u << (8 * (3 - bytes))) - 1)) != 0) {
            error = describeCharacter(text[group + digits - 1], group + digits - 1) +
                    " carries bits beyond the last byte";
            return std::nullopt;
        }
        for (std::size_t i = 0; i < bytes; ++i)
            out[produced++] = static_cast<unsigned char>(bits >> (16 - 8 * i));
    }
    return produced;
}

std::optional<SecureBuffer> decodeBase64(std::string_view text, std::string& error) {
    // This is the largest possible result; padding makes it shorter, and shrink trims the buffer
    // to what was decoded.
    SecureBuffer bytes(text.size() / 4 * 3);
    const std::optional<std::size_t> decoded = decodeBase64(text, bytes.data(), error);
    if (!decoded) return std::nullopt;
    bytes.shrink(*decoded);
    return bytes;
}

}  // namespace tolvarin::common
