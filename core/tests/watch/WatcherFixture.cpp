/*
 * Sets up and drives the watcher tests. SetUp signs in the test account and points the store and
 * the observed property at the Dropbox folder. Tests then mount and start the watcher, and
 * TearDown drops the watcher before unmounting.
 */
#include "watch/WatcherFixture.h"

#include <QMetaObject>
#include <future>
#include <thread>

#include "account/TestAccount.h"
#include "watch/TLFileInfo.h"

namespace tolvarin::core::testing {

void WatcherFixture::SetUp() {
    MountFixture::SetUp();
    TestAccount::shared().fill(store);
    store.setCloudFolderPath(qPath(cloudFolder));
    store.setEffectiveMountPoint(QStringLiteral("subfolder"));
    cloudFolderPath.set(qPath(cloudFolder));
}

void WatcherFixture::TearDown() {
    watcher.reset();
    server.unmount();
}

void WatcherFixture::mount() {
    Error error;
    ASSERT_TRUE(server.setupFilesystem(qPath(mountPath), qPath(cloudFolder), &error))
        << error.description().toStdString();
}

void WatcherFixture::startWatcher() {
    watcher =
        std::make_unique<TVLFileWatcher>(store, server, enabled.signal(), cloudFolderPath.signal(),
                                         hooks, TVLFileWatcher::Settings{kLatency});
    ASSERT_TRUE(waitForWatcherQueue());
}

bool WatcherFixture::waitForWatcherQueue() {
    // The promise is shared with the task, so it stays alive if the wait gives up and the task
    // runs later.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    watcher->backgroundScheduler().schedule([done] { done->set_value(); });
    return ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

unsigned WatcherFixture::headerVersion(const std::filesystem::path& path) {
    const std::optional<TLFileInfo> info = TLFileInfo::fileInfo(qPath(path));
    // Gives 0 for a file whose info cannot be read or one that is not encrypted.
    return info && info->isEncrypted ? info->version : 0;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit,
               std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(poll);
    }
    // One last check after the deadline means a condition met during the final sleep still counts.
    // A zero limit still checks once.
    return condition();
}

}  // namespace tolvarin::core::testing
