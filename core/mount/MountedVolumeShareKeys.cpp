/*
 * Passes the mounted volume's share keys to and from the engine's C functions as byte strings.
 */
#include "mount/MountedVolumeShareKeys.h"

#include <QByteArray>

#include "store/KeyLibraryText.h"
#include "tvlfs.h"

namespace tolvarin::core {

std::optional<VolumeShareKeys::ShareKey> MountedVolumeShareKeys::exportOwnShareKey() {
    // The engine allocates its texts as the key library does.
    KeyLibraryText id, text;
    // A nonzero status from the engine gives no key.
    if (tvlfs_get_shek(id.out(), text.out()) != 0) return std::nullopt;
    return ShareKey{id.toString(), text.toString()};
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
    // Pointers are taken only after ids and texts stop growing, and those arrays outlive the call,
    // so each pointer stays valid while the engine reads it.
    for (std::size_t index = 0; index < keys.size(); ++index) {
        idPointers.push_back(ids[index].constData());
        textPointers.push_back(texts[index].constData());
    }
    const int result = tvlfs_replace_sheks(idPointers.data(), textPointers.data(),
                                           static_cast<unsigned>(keys.size()));
    // The UTF-8 copies of the transport texts are overwritten with zeros once the engine returns;
    // the engine's status is passed back unchanged.
    for (QByteArray& text : texts)
        text.fill('\0');
    return result;
}

}  // namespace tolvarin::core
