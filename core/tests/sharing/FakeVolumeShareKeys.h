#pragma once

#include <map>
#include <mutex>

#include "sharing/VolumeShareKeys.h"

namespace tolvarin::core::testing {

// The key table of a mounted volume, kept in memory: what the managers loaded, by id, and a
// fixed own share key to export.
class FakeVolumeShareKeys : public VolumeShareKeys {
public:
    static constexpr const char* kOwnKeyText =
        "b3duLXNoYXJlLWtleS10cmFuc3BvcnQtdGV4dC1vZi1hLW1vdW50ZWQtdm9sdW1lLTcyLWNoYXJz";

    explicit FakeVolumeShareKeys(QString ownKeyId) : ownKeyId_(std::move(ownKeyId)) {}

    std::optional<ShareKey> exportOwnShareKey() override {
        return ShareKey{ownKeyId_, QString::fromLatin1(kOwnKeyText)};
    }
    bool isLoaded(const QString& keyId) override {
        std::lock_guard lock(mutex_);
        return keys_.count(keyId) > 0;
    }
    int replaceAll(const std::vector<ShareKey>& keys) override {
        std::lock_guard lock(mutex_);
        keys_.clear();
        for (const ShareKey& key : keys)
            keys_.emplace(key.id, key.transportText);
        ++replacements_;
        return 0;
    }

    std::map<QString, QString> loaded() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    int replacements() const {
        std::lock_guard lock(mutex_);
        return replacements_;
    }

private:
    const QString ownKeyId_;
    mutable std::mutex mutex_;
    std::map<QString, QString> keys_;
    int replacements_ = 0;
};

}  // namespace tolvarin::core::testing
