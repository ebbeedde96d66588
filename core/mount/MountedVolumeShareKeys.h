#pragma once

#include "sharing/VolumeShareKeys.h"

namespace tolvarin::core {

// The share keys of the volume this process has mounted, through the engine's entry points.
// Every operation fails while no volume is mounted.
class MountedVolumeShareKeys : public VolumeShareKeys {
public:
    std::optional<ShareKey> exportOwnShareKey() override;
    bool isLoaded(const QString& keyId) override;
    int replaceAll(const std::vector<ShareKey>& keys) override;
};

}  // namespace tolvarin::core
