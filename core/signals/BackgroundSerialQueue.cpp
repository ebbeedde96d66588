#include "signals/BackgroundSerialQueue.h"

#include "signals/QueueLabel.h"

namespace tolvarin::core {

BackgroundSerialQueue::BackgroundSerialQueue(const QString& label)
    : label_(label), context_(new QObject) {
    thread_.setObjectName(label);
    context_->moveToThread(&thread_);
    QObject::connect(
        &thread_, &QThread::started, context_, [label] { setCurrentQueueLabel(label); },
        Qt::DirectConnection);
    thread_.start();
}

BackgroundSerialQueue::~BackgroundSerialQueue() {
    context_->deleteLater();
    thread_.quit();
    thread_.wait();
}

}  // namespace tolvarin::core
