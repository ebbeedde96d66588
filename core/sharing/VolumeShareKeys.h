#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tolvarin::core {

// The running volume's share keys as the sharing managers use them: the volume's own key for
// export, and the other users' keys it holds by id. Keys travel in their transport text.
class VolumeShareKeys {
public:
    struct ShareKey {
        QString id;
        QString transportText;
    };

    virtual ~VolumeShareKeys() = default;

    // The volume's own share key; nothing when no volume is mounted.
    virtual std::optional<ShareKey> exportOwnShareKey() = 0;
    virtual bool isLoaded(const QString& keyId) = 0;
    // Leaves exactly the given keys loaded, in one step as file access sees it: 0 on success,
    // the engine's failure code when a key did not load (the others are loaded).
    virtual int replaceAll(const std::vector<ShareKey>& keys) = 0;
};

}  // namespace tolvarin::core
