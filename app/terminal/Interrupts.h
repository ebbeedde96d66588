#pragma once

#include <QSocketNotifier>
#include <memory>

#include "signals/Signal.h"
#include "signals/Subject.h"

namespace tolvarin::app {

// Turns SIGINT and SIGTERM into values of a signal on the main thread, so a waiting command can
// cancel its request and end cleanly. One instance per process, made on the main thread.
class Interrupts {
public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Sends the signal number of each interruption.
    core::Signal<int> received() const { return received_.signal(); }

private:
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    core::Subject<int> received_;
};

}  // namespace tolvarin::app
