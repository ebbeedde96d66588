/*
 * Tests how TVLLogFormatter turns a LogMessage into one line: an optional timestamp, a bracketed
 * label, the source file's base name, the line number and the text. The label comes from the queue
 * label, the thread name or the thread id, and replacement strings and length limits reshape it.
 * SpdlogLineFormatter wraps a shared formatter so that real spdlog loggers produce the same lines
 * on the main thread, a plain thread and a BackgroundSerialQueue.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <QRegularExpression>
#include <atomic>
#include <sstream>
#include <thread>

#include "logging/TVLLogFormatter.h"
#include "signals/BackgroundSerialQueue.h"
#include "support/EventLoop.h"

namespace tolvarin::core {
namespace {

// Fixes text, file and line so that each test varies only the sources of the label.
LogMessage message(QString queueLabel, QString threadName = {}, quint64 threadId = 0x2a) {
    LogMessage m;
    m.text = "Mounted the volume";
    m.file = "/src/core/login/TVLLoginManager.cpp";
    m.line = 103;
    m.queueLabel = std::move(queueLabel);
    m.threadName = std::move(threadName);
    m.threadId = threadId;
    return m;
}

TEST(TVLLogFormatter, WithoutDateALineIsLabelFileLineAndText) {
    TVLLogFormatter formatter;
    formatter.includeDate = false;
    // "com.apple.main-thread" shows as "main", and only the base name of the full path is kept.
    EXPECT_EQ(formatter.formatLogMessage(message("com.apple.main-thread")),
              "[main] TVLLoginManager.cpp [Line 103] Mounted the volume");
}

TEST(TVLLogFormatter, WithDateALineStartsWithTheTimeStamp) {
    TVLLogFormatter formatter;
    // The clock varies, so only the timestamp's shape is matched: date, time with milliseconds,
    // and AM or PM.
    static const QRegularExpression line(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} (AM|PM) \[main\] TVLLoginManager\.cpp )"
        R"(\[Line 103\] Mounted the volume$)");
    const QString text = formatter.formatLogMessage(message("com.apple.main-thread"));
    EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
}

TEST(TVLLogFormatter, LabelComesFromQueueThenThreadNameThenThreadId) {
    struct Case {
        LogMessage message;
        const char* label;
    };
    TVLLogFormatter formatter;
    formatter.includeDate = false;
    // In order: a named queue beats the thread name, "com.apple.root.default-priority" and an
    // empty label give way to the thread name, and with no name the id 0xbeef shows as lowercase
    // hex "beef".
    for (const Case& c :
         {Case{message("com.tolvarin.filewatcher.queue", "worker"),
               "com.tolvarin.filewatcher.queue"},
          Case{message("com.apple.root.default-priority", "worker"), "worker"},
          Case{message("", "worker"), "worker"}, Case{message("", "", 0xbeef), "beef"}}) {
        EXPECT_TRUE(formatter.formatLogMessage(c.message).startsWith(
            QStringLiteral("[%1] ").arg(QLatin1String(c.label))))
            << c.label;
    }
}

TEST(TVLLogFormatter, ReplacementsAndLengthLimitsShapeTheLabel) {
    TVLLogFormatter formatter;
    formatter.includeDate = false;
    formatter.setReplacementString(QString("watcher"), "com.tolvarin.filewatcher.queue");
    EXPECT_EQ(formatter.replacementStringForQueueLabel("com.tolvarin.filewatcher.queue"),
              "watcher");
    EXPECT_TRUE(formatter.formatLogMessage(message("com.tolvarin.filewatcher.queue"))
                    .startsWith("[watcher] "));

    // std::nullopt drops the replacement, so the raw label returns and maxQueueLength 7 cuts it to
    // "com.tol".
    formatter.setReplacementString(std::nullopt, "com.tolvarin.filewatcher.queue");
    formatter.maxQueueLength = 7;
    EXPECT_TRUE(formatter.formatLogMessage(message("com.tolvarin.filewatcher.queue"))
                    .startsWith("[com.tol] "));
    // Short labels are padded with spaces: "main" has 4 characters and becomes "main  " with 6.
    formatter.minQueueLength = 6;
    EXPECT_TRUE(
        formatter.formatLogMessage(message("com.apple.main-thread")).startsWith("[main  ] "));
}

// Logs one message through a real spdlog logger with the formatter and answers the line.
class FormattedLog {
public:
    FormattedLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        auto formatter = std::make_shared<TVLLogFormatter>();
        formatter->includeDate = false;
        sink->set_formatter(std::make_unique<SpdlogLineFormatter>(formatter));
        logger_ = std::make_shared<spdlog::logger>("formatted", sink);
    }
    // Names the next line, where the macro records its call site, so the two lines must stay
    // adjacent for "[Line N]" to match.
    static constexpr int kLogLine = __LINE__ + 1;
    void info(const char* text) { SPDLOG_LOGGER_INFO(logger_, "{}", text); }
    QString text() const { return QString::fromStdString(stream_.str()); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> logger_;
};

TEST(TVLLogFormatter, SpdlogLinesShowWhereTheyWereLogged) {
    FormattedLog main;
    main.info("from main");
    const QString line =
        QStringLiteral("TVLLogFormatterTest.cpp [Line %1]").arg(FormattedLog::kLogLine);
    EXPECT_EQ(main.text(), QStringLiteral("[main] %1 from main\n").arg(line));

    FormattedLog worker;
    // The bare std::thread has no queue label or name, so any lowercase hex id is accepted as the
    // label.
    std::thread([&worker] { worker.info("from worker"); }).join();
    const QRegularExpression workerLine(
        QStringLiteral("^\\[[0-9a-f]+\\] %1 from worker\n$").arg(QRegularExpression::escape(line)));
    EXPECT_TRUE(workerLine.match(worker.text()).hasMatch()) << worker.text().toStdString();

    FormattedLog queued;
    BackgroundSerialQueue queue("com.tolvarin.test.logging");
    std::atomic<bool> done = false;
    queue.scheduler().schedule([&] {
        queued.info("from queue");
        done = true;
    });
    // Spins the event loop until the queued block has run, so the stream is complete before it is
    // read.
    ASSERT_TRUE(testing::runEventsUntil([&] { return done.load(); }));
    EXPECT_EQ(queued.text(),
              QStringLiteral("[com.tolvarin.test.logging] %1 from queue\n").arg(line));
}

TEST(TVLLogFormatter, CountsTheSinksItServes) {
    auto formatter = std::make_shared<TVLLogFormatter>();
    {
        SpdlogLineFormatter first(formatter);
        auto second = first.clone();
        // Each SpdlogLineFormatter, the clone included, counts as one sink and gives it up when
        // destroyed, bringing the count back to 0.
        EXPECT_EQ(formatter->sinkCount(), 2);
    }
    EXPECT_EQ(formatter->sinkCount(), 0);
}

}  // namespace
}  // namespace tolvarin::core
