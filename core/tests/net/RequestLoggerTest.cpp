/*
 * Tests RequestLogger against a local recording server where /user answers 401 and /shares answers
 * 200. Only failed requests made between startLogging and stopLogging are logged, as one line with
 * method, URL, status, duration and error. Levels 0 and 5 and a matching filter predicate silence
 * the line.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "net/RequestLogger.h"
#include "net/TVLServerClient.h"
#include "support/LogCapture.h"
#include "support/Recorder.h"
#include "support/RecordingHttpServer.h"

namespace tolvarin::core {
namespace {

using testing::awaitEnd;

class RequestLoggerTest : public ::testing::Test {
protected:
    RequestLoggerTest() {
        server_.answer("/user", {401, "application/json", R"({"error":"no session"})"});
        server_.answer("/shares", {200, "application/json", "[]"});
    }

    testing::RecordingHttpServer server_;
    TVLServerClient client_{server_.baseUrl(), ""};
    RequestLogger logger_;
    testing::LogCapture log_;
};

TEST_F(RequestLoggerTest, LogsFailedRequestsOnlyWhileStarted) {
    awaitEnd(client_.getAuthenticatedUserInfo());
    logger_.startLogging();
    // The 200 from /shares is not logged, so the single expected line comes from the next 401.
    awaitEnd(client_.shares());
    awaitEnd(client_.getAuthenticatedUserInfo());
    logger_.stopLogging();
    awaitEnd(client_.getAuthenticatedUserInfo());

    const QStringList lines = log_.lines();
    ASSERT_EQ(lines.size(), 1) << log_.text().toStdString();
    static const QRegularExpression line(
        R"(^info \[Error\] GET 'http://127\.0\.0\.1:\d+/user' \(401\) \[\d+\.\d{4} s\]: )"
        R"(TVLServerClientErrorDomain 401: .*\(HTTP status 401\)$)");
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
}

TEST_F(RequestLoggerTest, LevelsOutsideOneToFourAndFilteredRequestsAreSilent) {
    logger_.startLogging();
    for (int level : {0, 5}) {
        logger_.setLevel(level);
        awaitEnd(client_.getAuthenticatedUserInfo());
    }
    logger_.setLevel(4);
    // The predicate matches /user, and the test expects that filtered request to stay silent even
    // at level 4.
    logger_.setFilterPredicate(
        [](const RequestRecord& record) { return record.url.path() == QLatin1String("/user"); });
    awaitEnd(client_.getAuthenticatedUserInfo());
    EXPECT_TRUE(log_.lines().isEmpty()) << log_.text().toStdString();
}

}  // namespace
}  // namespace tolvarin::core
