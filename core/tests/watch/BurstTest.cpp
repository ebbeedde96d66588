#include <algorithm>
#include <fstream>
#include <future>

#include "support/LogCapture.h"
#include "watch/WatcherFixture.h"

namespace tolvarin::core::testing {
namespace {

namespace fs = std::filesystem;

// The kernel's limit on queued events for one inotify instance.
int maxQueuedEvents() {
    int limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    return limit;
}

bool storedPlain(const fs::path& path) {
    char start[8] = {};
    std::ifstream(path, std::ios::binary).read(start, sizeof start);
    return std::string(start, sizeof start) == "arrival ";
}

class BurstTest : public WatcherFixture {};

TEST_F(BurstTest, FilesArrivingFasterThanTheQueueHoldsAreAllEncrypted) {
    LogCapture log;
    mount();
    startWatcher();
    // Each file queues two events (created, closed after writing) in the watched root folder:
    // more than the kernel keeps while the watcher is busy, so some are lost and the watcher
    // has to rescan. A machine with a much larger limit is spared that many files.
    const int limit = maxQueuedEvents();
    const int count = std::clamp(limit / 2 + 500, 5000, 20000);
    const bool overflows = 2 * count > limit;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    watcher->backgroundScheduler().schedule([released] { released.wait(); });
    for (int index = 0; index < count; ++index)
        writeFile(stored("burst " + std::to_string(index)), "arrival " + std::to_string(index));
    release.set_value();

    std::vector<fs::path> waiting;
    for (int index = 0; index < count; ++index)
        waiting.push_back(stored("burst " + std::to_string(index)));
    const bool allEncrypted = waitUntil(
        [&] {
            std::erase_if(waiting, [](const fs::path& path) { return !storedPlain(path); });
            return waiting.empty();
        },
        std::chrono::seconds(1200), std::chrono::seconds(1));
    EXPECT_TRUE(allEncrypted) << waiting.size() << " files still plain, such as "
                              << (waiting.empty() ? "" : waiting.front().string());
    EXPECT_EQ(readFile(shown("burst 0")), "arrival 0");
    EXPECT_EQ(readFile(shown("burst " + std::to_string(count - 1))),
              "arrival " + std::to_string(count - 1));
    watcher.reset();
    if (overflows) {
        EXPECT_TRUE(log.text().contains(QStringLiteral("File events were lost; rescanning")));
    }
}

}  // namespace
}  // namespace tolvarin::core::testing
