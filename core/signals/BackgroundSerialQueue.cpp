#include "signals/BackgroundSerialQueue.h"

#include <openssl/crypto.h>

#include "signals/QueueLabel.h"

namespace tolvarin::core {

BackgroundSerialQueue::BackgroundSerialQueue(const QString& label)
    : label_(label), context_(new QObject) {
    thread_.setObjectName(label);
    context_->moveToThread(&thread_);
    QObject::connect(
        &thread_, &QThread::started, context_, [label] { setCurrentQueueLabel(label); },
        Qt::DirectConnection);
    // Qt's threads are detached: wait() returns before the thread has released its
    // thread-local state, and OpenSSL's (work here encrypts files) would then be freed while
    // the process's exit tears OpenSSL down. Released on the thread, before wait() returns.
    QObject::connect(&thread_, &QThread::finished, [] { OPENSSL_thread_stop(); });
    thread_.start();
}

BackgroundSerialQueue::~BackgroundSerialQueue() {
    context_->deleteLater();
    thread_.quit();
    thread_.wait();
}

}  // namespace tolvarin::core
