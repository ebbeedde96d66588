#pragma once

#include <QString>

#include <optional>

namespace tolvarin::core {

// The SHA-512 digest of the text's UTF-8 bytes as Base64 without line breaks.
QString sha512Base64(const QString& text);

// A new 24-character recovery code from the key library's recovery alphabet.
QString newRecoveryCode();

// Overwrites a text that held a secret before letting it go.
void wipe(QString& text);
void wipe(std::optional<QString>& text);

}  // namespace tolvarin::core
