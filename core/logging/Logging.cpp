/*
 * Builds the program's default spdlog logger from a LogDestinations, with one sink each for the
 * system log, standard error and a daily log file. Each sink gets its own TVLLogFormatter. The
 * logger is installed as the default, so spdlog's free logging calls go through it.
 * defaultLogFolder gives the folder the file sink is usually pointed at.
 */
#include "logging/Logging.h"

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>
#include <syslog.h>

#include <QDir>

#include "app/ApplicationInfo.h"
#include "logging/TVLLogFormatter.h"

namespace tolvarin::core {

namespace {

constexpr int kKeptLogFiles = 7;

// A fresh TVLLogFormatter is made for each sink, so replacements or limits set on one sink's
// formatter do not reach the others.
std::unique_ptr<spdlog::formatter> lineFormatter(bool includeDate) {
    auto formatter = std::make_shared<TVLLogFormatter>();
    formatter->includeDate = includeDate;
    return std::make_unique<SpdlogLineFormatter>(formatter);
}

}  // namespace

void setUpLogging(const LogDestinations& destinations) {
    std::vector<spdlog::sink_ptr> sinks;
    if (destinations.systemLog) {
        auto sink = std::make_shared<spdlog::sinks::syslog_sink_mt>(
            destinations.programName.toStdString(), LOG_PID, LOG_USER, false);
        sink->set_formatter(lineFormatter(false));
        sinks.push_back(sink);
    }
    if (destinations.terminal) {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sink->set_formatter(lineFormatter(true));
        sinks.push_back(sink);
    }
    // When the folder cannot be made, the file sink is left out and logging goes on to the other
    // sinks.
    if (!destinations.logFolder.isEmpty() && QDir().mkpath(destinations.logFolder)) {
        const QString file = destinations.logFolder + QLatin1Char('/') + destinations.programName +
                             QStringLiteral(".log");
        // The file rotates at 00:00 and appends to an existing file, and at most kKeptLogFiles
        // files are kept.
        auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(file.toStdString(), 0, 0,
                                                                        false, kKeptLogFiles);
        sink->set_formatter(lineFormatter(true));
        sinks.push_back(sink);
    }
    auto logger = std::make_shared<spdlog::logger>(destinations.programName.toStdString(),
                                                   sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    // Flushing at info, the lowest level kept, flushes after every line that is kept.
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
}

QString defaultLogFolder() {
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as the XDG base-directory rules require.
    if (stateHome.isEmpty() || !QDir::isAbsolutePath(stateHome)) {
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QStringLiteral("%1/%2/logs").arg(stateHome, QLatin1String(kProductName));
}

}  // namespace tolvarin::core
