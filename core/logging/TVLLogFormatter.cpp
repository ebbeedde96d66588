/*
 * Turns a spdlog record into one text line. SpdlogLineFormatter gathers the text, source, time and
 * the logging thread's queue label and name into a LogMessage. TVLLogFormatter then lays it out
 * with a label, file name, line number and optional local timestamp. The replacement table is read
 * on every logging thread and written through setReplacementString, so both go through the mutex.
 */
#include "logging/TVLLogFormatter.h"

#include <time.h>

#include <QFileInfo>
#include <QThread>

#include "signals/QueueLabel.h"

namespace tolvarin::core {

namespace {

// The system's own global queues say nothing about where a line came from.
bool isGlobalQueueLabel(const QString& label) {
    // A fixed list: a queue label found here is passed over, and the thread name is used instead.
    static const QStringList globalLabels = {
        QStringLiteral("com.apple.root.low-priority"),
        QStringLiteral("com.apple.root.default-priority"),
        QStringLiteral("com.apple.root.high-priority"),
        QStringLiteral("com.apple.root.low-overcommit-priority"),
        QStringLiteral("com.apple.root.default-overcommit-priority"),
        QStringLiteral("com.apple.root.high-overcommit-priority"),
    };
    return globalLabels.contains(label);
}

// "yyyy-MM-dd HH:mm:ss:SSS a" in the local time zone, without any shared formatter state.
QString timeStamp(std::chrono::system_clock::time_point time) {
    // Whole seconds go to localtime_r, and the milliseconds come separately from the same time
    // point; for example, 1700000000123 ms since the epoch gives 123.
    const time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() %
        1000;
    struct tm local {};
    localtime_r(&seconds, &local);
    return QStringLiteral("%1-%2-%3 %4:%5:%6:%7 %8")
        .arg(local.tm_year + 1900, 4, 10, QLatin1Char('0'))
        .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
        .arg(local.tm_min, 2, 10, QLatin1Char('0'))
        .arg(local.tm_sec, 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(milliseconds), 3, 10, QLatin1Char('0'))
        .arg(local.tm_hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace

TVLLogFormatter::TVLLogFormatter() {
    // The main queue's label is replaced from the start, so lines from it show as "main".
    replacements_.insert(QString::fromLatin1(kMainQueueLabel), QStringLiteral("main"));
}

void TVLLogFormatter::setReplacementString(const std::optional<QString>& replacement,
                                           const QString& label) {
    std::lock_guard lock(mutex_);
    if (replacement) {
        replacements_.insert(label, *replacement);
    } else {
        replacements_.remove(label);
    }
}

std::optional<QString> TVLLogFormatter::replacementStringForQueueLabel(const QString& label) const {
    std::lock_guard lock(mutex_);
    auto found = replacements_.find(label);
    if (found == replacements_.end()) return std::nullopt;
    return found.value();
}

QString TVLLogFormatter::label(const LogMessage& message) const {
    QString label;
    if (!message.queueLabel.isEmpty() && !isGlobalQueueLabel(message.queueLabel)) {
        label = message.queueLabel;
    } else if (!message.threadName.isEmpty()) {
        label = message.threadName;
    } else {
        // The hexadecimal thread id is returned as it is, without replacement, cutting or padding.
        return QString::number(message.threadId, 16);
    }
    // Replacement comes before the length limits, so a replacement is itself cut and padded.
    if (auto replacement = replacementStringForQueueLabel(label)) label = *replacement;
    // With minQueueLength 6 and maxQueueLength 8, "worker-queue" is cut to "worker-q" and "main"
    // is padded to "main  ".
    if (maxQueueLength != 0 && static_cast<unsigned>(label.size()) > maxQueueLength) {
        label.truncate(maxQueueLength);
    }
    if (static_cast<unsigned>(label.size()) < minQueueLength) {
        label = label.leftJustified(minQueueLength, QLatin1Char(' '));
    }
    return label;
}

QString TVLLogFormatter::formatLogMessage(const LogMessage& message) const {
    const QString file = QFileInfo(message.file).fileName();
    const QString line = QStringLiteral("[%1] %2 [Line %3] %4")
                             .arg(label(message), file)
                             .arg(message.line)
                             .arg(message.text);
    if (!includeDate) return line;
    return timeStamp(message.time) + QLatin1Char(' ') + line;
}

SpdlogLineFormatter::SpdlogLineFormatter(std::shared_ptr<TVLLogFormatter> formatter)
    : formatter_(std::move(formatter)) {
    // Counting here and in the destructor makes sinkCount the number of live adapters, clones
    // included, that use this formatter.
    formatter_->didAddToLogger();
}

SpdlogLineFormatter::~SpdlogLineFormatter() {
    formatter_->willRemoveFromLogger();
}

void SpdlogLineFormatter::format(const spdlog::details::log_msg& message,
                                 spdlog::memory_buf_t& destination) {
    LogMessage line;
    line.text =
        QString::fromUtf8(message.payload.data(), static_cast<qsizetype>(message.payload.size()));
    line.file = message.source.filename ? QString::fromUtf8(message.source.filename) : QString();
    line.line = message.source.line;
    line.queueLabel = currentQueueLabel();
    line.threadName = QThread::currentThread()->objectName();
    line.threadId = message.thread_id;
    line.time = message.time;
    // spdlog leaves the line ending to the formatter, so a newline is appended to every line.
    const QByteArray text = formatter_->formatLogMessage(line).toUtf8() + '\n';
    destination.append(text.constData(), text.constData() + text.size());
}

std::unique_ptr<spdlog::formatter> SpdlogLineFormatter::clone() const {
    // The clone shares the same TVLLogFormatter, so replacements set on it reach every copy.
    return std::make_unique<SpdlogLineFormatter>(formatter_);
}

}  // namespace tolvarin::core
