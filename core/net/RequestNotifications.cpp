/*
 * Each signal is backed by its own process-wide subject, created on first use. started and
 * finished return that subject's signal for subscribing, and announceStart and announceFinish send
 * records to its current subscribers.
 */
#include "net/RequestNotifications.h"

#include "signals/Subject.h"

namespace tolvarin::core {

namespace {

const Subject<RequestRecord>& startedSubject() {
    static const Subject<RequestRecord> subject;
    return subject;
}

const Subject<RequestRecord>& finishedSubject() {
    static const Subject<RequestRecord> subject;
    return subject;
}

}  // namespace

Signal<RequestRecord> RequestNotifications::started() {
    return startedSubject().signal();
}
Signal<RequestRecord> RequestNotifications::finished() {
    return finishedSubject().signal();
}

void RequestNotifications::announceStart(const RequestRecord& record) {
    startedSubject().sendNext(record);
}

void RequestNotifications::announceFinish(const RequestRecord& record) {
    finishedSubject().sendNext(record);
}

}  // namespace tolvarin::core
