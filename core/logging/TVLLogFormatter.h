#pragma once

#include <spdlog/formatter.h>

#include <QHash>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvarin::core {

// What a log line is made of, as the logging facility hands it over.
struct LogMessage {
    QString text;
    QString file;  // the issuing source file's path
    int line = 0;
    QString queueLabel;  // the serial queue running the code, or empty
    QString threadName;
    quint64 threadId = 0;
    std::chrono::system_clock::time_point time;
};

// Lays out every log line: "<date> [<label>] <file> [Line <n>] <text>", without the date when
// includeDate is off. The label is the queue label, else the thread's name, else its id in
// hexadecimal, after replacements (the main queue shows as "main"), cut or padded to the limits.
class TVLLogFormatter {
public:
    TVLLogFormatter();

    QString formatLogMessage(const LogMessage& message) const;

    void setReplacementString(const std::optional<QString>& replacement, const QString& label);
    std::optional<QString> replacementStringForQueueLabel(const QString& label) const;

    // Counts the sinks the formatter serves.
    void didAddToLogger() { ++sinks_; }
    void willRemoveFromLogger() { --sinks_; }
    int sinkCount() const { return sinks_; }

    bool includeDate = true;
    unsigned minQueueLength = 0;  // 0 = no limit
    unsigned maxQueueLength = 0;  // 0 = no limit

private:
    QString label(const LogMessage& message) const;

    mutable std::mutex mutex_;  // guards replacements_
    QHash<QString, QString> replacements_;
    std::atomic<int> sinks_ = 0;
};

// Lets a TVLLogFormatter lay out a spdlog sink's lines. Formatting runs on the thread that logs
// (the loggers are synchronous), which is where the queue label and thread name are read.
class SpdlogLineFormatter : public spdlog::formatter {
public:
    explicit SpdlogLineFormatter(std::shared_ptr<TVLLogFormatter> formatter);
    ~SpdlogLineFormatter() override;

    void format(const spdlog::details::log_msg& message,
                spdlog::memory_buf_t& destination) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    std::shared_ptr<TVLLogFormatter> formatter_;
};

}  // namespace tolvarin::core
