#pragma once

#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "mount/MountFixture.h"
#include "mount/TVLFinderUtils.h"
#include "mount/TVLFsServer.h"
#include "signals/ObservableProperty.h"
#include "store/TVLUserStore.h"
#include "watch/TVLFileWatcher.h"

namespace tolvarin::core::testing {

// A signed-in account with its volume mounted in ~/Dropbox, and a watcher on it that lets
// events settle for a fifth of a second instead of three.
class WatcherFixture : public MountFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    void mount();
    // Starts the watcher and waits until it watches and has scanned.
    void startWatcher();
    // Runs the watcher's queued work up to now; false when its queue stays busy.
    bool waitForWatcherQueue();

    std::filesystem::path stored(const std::string& relative) const {
        return localRoot() / relative;
    }
    std::filesystem::path shown(const std::string& relative) const { return mountPath / relative; }

    static unsigned headerVersion(const std::filesystem::path& path);

    static constexpr std::chrono::milliseconds kLatency{200};

    TVLUserStore store{StoreLocations{qPath(dataFolder()), QStringLiteral("Tolvarin")}};
    TVLFinderUtils finder;
    TVLFsServer server{finder, store};
    ObservableProperty<bool> enabled{true};
    ObservableProperty<QString> cloudFolderPath;
    TVLFileWatcher::Hooks hooks;
    std::unique_ptr<TVLFileWatcher> watcher;
};

// Polls the condition every poll interval for up to the limit.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(20));

}  // namespace tolvarin::core::testing
