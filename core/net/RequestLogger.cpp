/*
 * Subscribes to request start and finish announcements and logs failed requests with their
 * duration. requestStarted records a start time by request id and requestFinished takes it out, so
 * only requests seen starting while logging are timed. The subscriptions, time table, level and
 * filter share one mutex.
 */
#include "net/RequestLogger.h"

#include <spdlog/spdlog.h>

#include "logging/QtFormat.h"

namespace tolvarin::core {

RequestLogger& RequestLogger::sharedLogger() {
    static RequestLogger logger;
    return logger;
}

void RequestLogger::startLogging() {
    // Restarting drops the earlier subscriptions and pending start times first, so no request is
    // counted twice.
    stopLogging();
    Disposable started = RequestNotifications::started().subscribe(
        [this](const RequestRecord& record) { requestStarted(record); });
    Disposable finished = RequestNotifications::finished().subscribe(
        [this](const RequestRecord& record) { requestFinished(record); });
    std::lock_guard lock(mutex_);
    started_ = started;
    finished_ = finished;
}

void RequestLogger::stopLogging() {
    Disposable started, finished;
    {
        // Subscriptions are swapped out under the lock but disposed after it is released, so
        // disposal never runs while the lock is held.
        std::lock_guard lock(mutex_);
        started = std::exchange(started_, Disposable());
        finished = std::exchange(finished_, Disposable());
        startTimes_.clear();
    }
    started.dispose();
    finished.dispose();
}

int RequestLogger::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void RequestLogger::setLevel(int level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

void RequestLogger::setFilterPredicate(std::function<bool(const RequestRecord&)> predicate) {
    std::lock_guard lock(mutex_);
    filterPredicate_ = std::move(predicate);
}

void RequestLogger::requestStarted(const RequestRecord& record) {
    std::lock_guard lock(mutex_);
    // A filtered request gets no start time, which is how requestFinished knows to skip it.
    if (filterPredicate_ && filterPredicate_(record)) return;
    startTimes_.insert(record.id, std::chrono::steady_clock::now());
}

void RequestLogger::requestFinished(const RequestRecord& record) {
    std::chrono::duration<double> elapsed{};
    {
        std::lock_guard lock(mutex_);
        auto start = startTimes_.find(record.id);
        if (start == startTimes_.end()) return;  // filtered, or started before logging began
        elapsed = std::chrono::steady_clock::now() - start.value();
        // Erased even when nothing is logged, so successful requests do not pile up in the table.
        startTimes_.erase(start);
        if (!record.error || level_ < 1 || level_ > 4) return;
    }
    // Logged outside the lock.
    SPDLOG_INFO("[Error] {} '{}' ({}) [{:.04f} s]: {}", QString::fromLatin1(record.method),
                record.url.toString(), record.status, elapsed.count(), record.error->description());
}

}  // namespace tolvarin::core
