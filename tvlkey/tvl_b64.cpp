// The library's C face of the shared Base64 codec.
#include "tvl_b64.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Base64.h"

extern "C" int base64_encode(const unsigned char* bytes, int count, char** out) {
    // Returns 0 on failure and leaves *out untouched.
    if (count < 0 || out == nullptr) return 0;
    const std::size_t textLength = tolvarin::common::base64Length(static_cast<std::size_t>(count));
    char* text = static_cast<char*>(calloc(textLength + 1, 1));
    if (text == nullptr) {
        puts("base64: Failed memory allocation");
        return 0;
    }
    tolvarin::common::encodeBase64(bytes, static_cast<std::size_t>(count), text);
    *out = text;
    // The returned count includes the terminator.
    return static_cast<int>(textLength) + 1;
}

extern "C" int base64_decode(const char* text, int length, unsigned char** out) {
    if (out == nullptr) return -1;
    const std::size_t areaLength = length > 0 ? static_cast<std::size_t>(length) : 0;
    // Base64 text never decodes to more bytes than it has characters, so length+1 zeroed bytes are
    // always enough. The area is stored in *out before any check, so the caller must free it after
    // every return, including a return of 0.
    auto* area = static_cast<unsigned char*>(calloc(areaLength + 1, 1));
    *out = area;
    if (area == nullptr) {
        puts("Failed memory allocation");
        return -1;
    }
    if (text == nullptr || length <= 0) return 0;
    std::string error;
    const auto decoded = tolvarin::common::decodeBase64({text, areaLength}, area, error);
    if (!decoded) {
        printf("Not Base64: %s\n", error.c_str());
        return 0;
    }
    return static_cast<int>(*decoded);
}
