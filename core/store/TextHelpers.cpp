/*
 * Hashes text to SHA-512 Base64, makes recovery codes through the key library and overwrites
 * secret text before releasing it. Byte buffers holding secrets are cleansed before they go out of
 * scope.
 */
#include "store/TextHelpers.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/crypto.h>

#include "tvl_keygen.h"

namespace tolvarin::core {

QString sha512Base64(const QString& text) {
    QByteArray bytes = text.toUtf8();
    QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha512);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    QString encoded = QString::fromLatin1(digest.toBase64());
    OPENSSL_cleanse(digest.data(), digest.size());
    return encoded;
}

QString newRecoveryCode() {
    constexpr int kAreaLength = 25;
    char area[kAreaLength] = {};
    gen_random_string(area, kAreaLength);
    QString code = QString::fromLatin1(area);
    OPENSSL_cleanse(area, sizeof area);
    return code;
}

// A shared string is only cleared, because filling it would copy it first and overwrite just the
// copy, leaving the shared data as it was.
void wipe(QString& text) {
    if (!text.isEmpty() && !text.isDetached()) {
        text.clear();
        return;
    }
    text.fill(QChar(u'\0'));
    text.clear();
}

void wipe(std::optional<QString>& text) {
    if (text) wipe(*text);
    text.reset();
}

}  // namespace tolvarin::core
