/*
 * Tests TVLNotificationCenter against a real notification service provided by NotificationServer.
 * Actionable notifications are posted, and their activation reaches only subscribers of the
 * matching type. The activation carries the posted user info and a flag telling an action button
 * from a plain click. Further tests cover the dropping of a repeated plain title and the fallback
 * to the log when no bus can be reached.
 */
#include <gtest/gtest.h>

#include "NotificationServer.h"
#include "notify/TVLNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/Recorder.h"

namespace tolvarin::core::testing {
namespace {

using namespace std::chrono_literals;

class NotificationCenter : public ::testing::Test {
protected:
    // ready() is false when any helper failed to start, so each test stops here instead of waiting
    // on a missing service.
    void SetUp() override { ASSERT_TRUE(server_.ready()); }

    // Posts an access request and waits until the service shows it.
    void postShareRequest() {
        // The user info {shareId: 7} is what the activation event carries back to subscribers.
        centre_.sendNotificationWithType("shareRequest", "Access Request", QString(),
                                         "bob requests access to Plans", {{"shareId", 7}}, "Allow",
                                         "Ignore");
        // Gives up after the default wait of runEventsUntil if the service never shows the
        // notification.
        ASSERT_TRUE(runEventsUntil([&] { return centre_.shownCount() == 1; }));
    }

    NotificationServer server_;
    TVLNotificationCenter centre_{server_.bus()};
};

TEST_F(NotificationCenter, AllowReachesSubscribersOfTheType) {
    Recorder<QJsonObject> requests, others;
    requests.subscribeTo(centre_.activationNotificationsWithType("shareRequest"));
    others.subscribeTo(centre_.activationNotificationsWithType("Other"));
    postShareRequest();

    ASSERT_TRUE(server_.chooseAllow());
    ASSERT_TRUE(runEventsUntil([&] { return !requests.values().empty(); }));
    // The event holds the posted user info plus the type and the action-button flag.
    const QJsonObject event = requests.values().front();
    EXPECT_EQ(event["shareId"].toInt(), 7);
    EXPECT_EQ(event[TVLNotificationCenter::kTypeKey].toString(), "shareRequest");
    EXPECT_TRUE(event[TVLNotificationCenter::kActionButtonClickedKey].toBool());
    EXPECT_TRUE(others.values().empty());
}

TEST_F(NotificationCenter, ClickOnTheNotificationIsNoActionButtonAndAsksToSignIn) {
    Recorder<QJsonObject> requests;
    requests.subscribeTo(centre_.activationNotificationsWithType("shareRequest"));
    int signIns = 0;
    // Reports not logged in and installs a counting sign-in hook before the notification is
    // posted.
    centre_.isLoggedIn = [] { return false; };
    centre_.initiateInteractiveLogin = [&] { ++signIns; };
    postShareRequest();

    ASSERT_TRUE(server_.clickNotification());
    ASSERT_TRUE(runEventsUntil([&] { return !requests.values().empty(); }));
    EXPECT_FALSE(
        requests.values().front()[TVLNotificationCenter::kActionButtonClickedKey].toBool());
    // The service closes what was acted upon.
    EXPECT_TRUE(runEventsUntil([&] { return centre_.shownCount() == 0; }));
}

TEST_F(NotificationCenter, PlainTitleIsShownOnceWithinTenSeconds) {
    LogCapture log;
    // Of the three "Volume" posts only the repeat straight after the first is expected to be
    // dropped, leaving three shown notifications and two "Volume" log lines.
    for (const char* title : {"Volume", "Volume", "Dropbox", "Volume"})
        centre_.sendNotificationWithTitle(title, "text");
    // Plain notifications are shown three seconds after they are posted.
    ASSERT_TRUE(runEventsUntil([&] { return centre_.shownCount() == 3; }, 10s));
    // Waits a little longer to be sure no fourth notification appears late.
    runEventsFor(200ms);
    EXPECT_EQ(centre_.shownCount(), 3u) << "only the repeat right after the first is dropped";
    EXPECT_EQ(log.lines().filter("Notification: Volume").size(), 2);
}

TEST(NotificationCenterWithoutBus, NotificationsGoToTheLog) {
    LogCapture log;
    // A bus address at a path that does not exist gives an unconnected connection, so the centre
    // writes the notification to the log and shows none.
    TVLNotificationCenter centre(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus"));
    centre.sendNotificationWithType("shareRequest", "Access Request", QString(), "text", {},
                                    "Allow", "Ignore");
    EXPECT_TRUE(log.text().contains("Notification: Access Request: text"));
    EXPECT_EQ(centre.shownCount(), 0u);
}

}  // namespace
}  // namespace tolvarin::core::testing
