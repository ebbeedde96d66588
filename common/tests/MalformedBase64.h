#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tolvarin::common::tests {

// Texts that are not Base64 and must be refused wherever a key text is read.
inline const std::vector<std::string>& malformedBase64Texts() {
    static const std::vector<std::string> texts = {
        "",                       // empty
        "AA=A",                   // padding followed by data
        "=AAA",                   // padding first
        "AAAA=AAA",               // '=' inside the text
        "AAA",                    // length not a multiple of 4
        "AAAAA",                  // one character too many
        "AAAA====",               // a whole group of padding
        "A===",                   // more padding than a group can have
        "AAAA ",                  // trailing blank
        " AAAA",                  // leading blank
        "AAA ",                   // blank in place of the last character
        "AAAA\n",                 // trailing line break
        "AA\nAA",                 // line break inside
        "AA-A",                   // URL-safe alphabet
        "AA_A",                   // URL-safe alphabet
        "AA!A",                   // punctuation
        "AB==",                   // bits after the last byte
        "AAB=",                   // bits after the last byte
        std::string("AA\0A", 4),  // NUL inside
        "AA\xc3\xa9",             // non-ASCII
    };
    return texts;
}

// One-defect damages of a valid Base64 text (at least 8 characters), named; each is refused by
// a strict decoder, while a lenient one would read several of them as the same or other bytes.
inline std::vector<std::pair<std::string, std::string>> damagedBase64Forms(
    const std::string& valid) {
    const std::size_t n = valid.size();
    std::vector<std::pair<std::string, std::string>> forms = {
        {"blank after the text", valid + " "},
        {"blank before the text", " " + valid},
        {"blank for the last character", valid.substr(0, n - 1) + " "},
        {"blank for the first character", " " + valid.substr(1)},
        {"line break after the text", valid + "\n"},
        {"line break inside", valid.substr(0, 4) + "\n" + valid.substr(4)},
        {"'=' inside", valid.substr(0, 4) + "=" + valid.substr(5)},
        {"'=' first", "=" + valid.substr(1)},
        {"'-' inside", valid.substr(0, 5) + "-" + valid.substr(6)},
        {"'_' inside", valid.substr(0, 5) + "_" + valid.substr(6)},
        {"'!' inside", valid.substr(0, 5) + "!" + valid.substr(6)},
        {"surplus padding group", valid + "===="},
        {"one '=' too many", valid + "="},
        {"one character short", valid.substr(0, n - 1)},
        {"one character too many", valid + "A"},
    };
    // With padding, the last character before it has bits that must be zero.
    const std::size_t lastData = valid.find_last_not_of('=');
    if (lastData + 1 < n) {
        static const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string bits = valid;
        bits[lastData] = alphabet[alphabet.find(bits[lastData]) ^ 1];
        forms.emplace_back("bits after the last byte", bits);
        std::string moved = valid;
        std::swap(moved[lastData], moved[lastData + 1]);
        forms.emplace_back("padding before the last character", moved);
    }
    return forms;
}

// Both: the damages of a valid text, and the malformed texts (named "malformed").
inline std::vector<std::pair<std::string, std::string>> notBase64Variants(
    const std::string& valid) {
    std::vector<std::pair<std::string, std::string>> texts = damagedBase64Forms(valid);
    for (const std::string& text : malformedBase64Texts())
        texts.emplace_back("malformed", text);
    return texts;
}

}  // namespace tolvarin::common::tests
