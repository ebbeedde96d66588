// Routes the engine's log channels to the system log.
#include <rlog/RLogChannel.h>
#include <rlog/SyslogNode.h>
#include <rlog/rloginit.h>

#include <mutex>
#include <vector>

#include "Assert.h"
#include "EntryGuard.h"
#include "tvlfs.h"

namespace tvlfs {

namespace {

// Lock order: on its own; held only while the log channels are rerouted.
std::mutex gLogLock;

rlog::SyslogNode& systemLogNode() {
    // Built on first use, after initialising rlog with no arguments. The node is allocated and
    // never deleted, so it stays valid until the process exits.
    static rlog::SyslogNode* node = [] {
        int argc = 0;
        rlog::RLogInit(argc, nullptr);
        return new rlog::SyslogNode("tvlfs");
    }();
    return *node;
}

void routeChannels(unsigned level) {
    std::lock_guard<std::mutex> lock(gLogLock);
    rlog::SyslogNode& node = systemLogNode();
    // Each call starts from no subscriptions, so a new level replaces the earlier one rather than
    // adding to it.
    node.clear();
    std::vector<const char*> channels;
    // Lower numbers log more: 0 adds debug and 3 keeps only errors. Any value above 3 leaves every
    // channel unsubscribed.
    switch (level) {
        case 0:
            channels = {"warning", "error", "info", "debug"};
            break;
        case 1:
            channels = {"warning", "error", "info"};
            break;
        case 2:
            channels = {"warning", "error"};
            break;
        case 3:
            channels = {"error"};
            break;
        default:
            break;
    }
    for (const char* channel : channels)
        node.subscribeTo(rlog::GetGlobalChannel(channel));
}

}  // namespace

}  // namespace tvlfs

// Returns level unchanged, whether or not the rerouting succeeded.
extern "C" unsigned tvlfs_log_level(unsigned level) {
    tvlfs::runGuarded("tvlfs_log_level", [&] { tvlfs::routeChannels(level); });
    return level;
}
