#pragma once

#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace tolvarin::app {

// The feature toggles of "feature-toggles.json" among the program's resources, read once.
// A missing or unreadable file turns every feature off.
class FeatureToggles {
public:
    explicit FeatureToggles(const QString& filePath);

    // Safe from any thread.
    bool isFeatureEnabled(const QString& key) const;

    // share/tolvarin/feature-toggles.json beside the program's bin folder, or in the
    // installation prefix.
    static QString defaultFilePath();

private:
    mutable std::mutex mutex_;  // a leaf lock over the toggles
    std::optional<QVariantMap> toggles_;
};

}  // namespace tolvarin::app
