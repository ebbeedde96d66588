/*
 * Points spdlog's default logger at an in-memory stream while the object lives and puts the
 * previous logger back on destruction, so tests can read what was logged as text or as lines.
 */
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <sstream>

namespace tolvarin::core::testing {

// Captures the default logger's messages as "LEVEL TEXT" lines while it exists.
class LogCapture {
public:
    LogCapture() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        // Gives lines such as "info some message": the level name, a space, then the message.
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        // Debug and trace messages are not captured.
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { spdlog::set_default_logger(previous_); }

    QString text() const { return QString::fromStdString(stream_.str()); }
    QStringList lines() const { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::ostringstream stream_;
};

}  // namespace tolvarin::core::testing
