#include "signals/Timer.h"

#include <QTimer>
#include <memory>

namespace tolvarin::core {

Signal<QDateTime> interval(std::chrono::milliseconds period, std::chrono::milliseconds leeway,
                           Scheduler scheduler) {
    return Signal<QDateTime>([=](const Subscriber<QDateTime>& subscriber) {
        // Touched only on the scheduler's thread: made by the first piece of work, deleted by
        // the one that disposal queues after it.
        auto timer = std::make_shared<QTimer*>(nullptr);
        subscriber.subscription().add(scheduler.schedule([=] {
            *timer = new QTimer(scheduler.context());
            (*timer)->setInterval(period);
            (*timer)->setTimerType(leeway.count() > 0 ? Qt::CoarseTimer : Qt::PreciseTimer);
            QObject::connect(*timer, &QTimer::timeout,
                             [subscriber] { subscriber.sendNext(QDateTime::currentDateTime()); });
            (*timer)->start();
        }));
        subscriber.subscription().add(
            [=] { scheduler.schedule([timer] { delete std::exchange(*timer, nullptr); }); });
    });
}

}  // namespace tolvarin::core
