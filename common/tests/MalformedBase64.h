#pragma once

#include <string>
#include <vector>

namespace tolvarin::common::tests {

// Texts that are not Base64 and must be refused wherever a key text is read; each is one
// defect away from a valid text.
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

}  // namespace tolvarin::common::tests
