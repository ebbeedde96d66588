#include "mount/MountedVolumeShareKeys.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include "tvlfs.h"

namespace tolvarin::core {

namespace {

// Takes a text the engine allocated, wiping it before it is freed.
QString takeEngineText(char* text) {
    if (!text) return QString();
    QString result = QString::fromUtf8(text);
    OPENSSL_cleanse(text, std::strlen(text));
    std::free(text);
    return result;
}

}  // namespace

std::optional<VolumeShareKeys::ShareKey> MountedVolumeShareKeys::exportOwnShareKey() {
    char* id = nullptr;
    char* text = nullptr;
    const int result = tvlfs_get_shek(&id, &text);
    ShareKey key{takeEngineText(id), takeEngineText(text)};
    if (result != 0) return std::nullopt;
    return key;
}

bool MountedVolumeShareKeys::isLoaded(const QString& keyId) {
    return tvlfs_is_dek_loaded(keyId.toUtf8().constData());
}

int MountedVolumeShareKeys::replaceAll(const std::vector<ShareKey>& keys) {
    std::vector<QByteArray> ids, texts;
    std::vector<const char*> idPointers, textPointers;
    for (const ShareKey& key : keys) {
        ids.push_back(key.id.toUtf8());
        texts.push_back(key.transportText.toUtf8());
    }
    for (std::size_t index = 0; index < keys.size(); ++index) {
        idPointers.push_back(ids[index].constData());
        textPointers.push_back(texts[index].constData());
    }
    const int result = tvlfs_replace_sheks(idPointers.data(), textPointers.data(),
                                           static_cast<unsigned>(keys.size()));
    for (QByteArray& text : texts)
        text.fill('\0');
    return result;
}

}  // namespace tolvarin::core
