/*
 * Wipes secrets on release: the library's text is cleansed up to its NUL and freed with std::free,
 * and the input's bytes are cleansed in place.
 */
#include "store/KeyLibraryText.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace tolvarin::core {

KeyLibraryText::~KeyLibraryText() {
    if (text_ == nullptr) return;
    OPENSSL_cleanse(text_, std::strlen(text_));
    std::free(text_);
}

KeyLibraryInput::~KeyLibraryInput() {
    if (!bytes_.isEmpty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace tolvarin::core
