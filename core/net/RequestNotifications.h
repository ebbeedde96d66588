#pragma once

#include <QByteArray>
#include <QUrl>
#include <optional>

#include "signals/Error.h"
#include "signals/Signal.h"

namespace tolvarin::core {

// One request of the service client as its start and finish are announced.
struct RequestRecord {
    quint64 id = 0;  // the same for the start and the finish of one request
    QByteArray method;
    QUrl url;  // the request's URL at start, the response's at finish
    int status = 0;
    std::optional<Error> error;  // at finish, for a failed request
};

// Announcements of every request of every service client, on the thread that runs it (the
// main thread); for diagnostics such as RequestLogger.
class RequestNotifications {
public:
    static Signal<RequestRecord> started();
    static Signal<RequestRecord> finished();

    static void announceStart(const RequestRecord& record);
    static void announceFinish(const RequestRecord& record);
};

}  // namespace tolvarin::core
