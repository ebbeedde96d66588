#pragma once

#include <QByteArray>
#include <QHash>
#include <chrono>
#include <functional>
#include <mutex>

#include "net/RequestNotifications.h"
#include "signals/Disposable.h"

namespace tolvarin::core {

// Optional diagnostics: while started, logs every service request that finishes with an error
// as "[Error] METHOD 'URL' (status) [seconds s]: error". Successful requests are not logged.
class RequestLogger {
public:
    RequestLogger() = default;
    RequestLogger(const RequestLogger&) = delete;
    RequestLogger& operator=(const RequestLogger&) = delete;
    ~RequestLogger() { stopLogging(); }

    static RequestLogger& sharedLogger();

    void startLogging();
    void stopLogging();

    // Errors are logged only while the level lies between 1 and 4.
    int level() const;
    void setLevel(int level);
    // Requests for which the predicate is true are not logged.
    void setFilterPredicate(std::function<bool(const RequestRecord&)> predicate);

private:
    void requestStarted(const RequestRecord& record);
    void requestFinished(const RequestRecord& record);

    mutable std::mutex mutex_;  // guards the members below
    int level_ = 2;
    std::function<bool(const RequestRecord&)> filterPredicate_;
    QHash<quint64, std::chrono::steady_clock::time_point> startTimes_;
    Disposable started_;
    Disposable finished_;
};

}  // namespace tolvarin::core
