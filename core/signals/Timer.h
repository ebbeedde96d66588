#pragma once

#include <QDateTime>
#include <chrono>

#include "signals/Scheduler.h"
#include "signals/Signal.h"

namespace tolvarin::core {

// Sends the current time every period on the scheduler's thread, from one period after
// subscription until disposed; never completes. A tick may come up to leeway late, which lets
// the system group wake-ups (a leeway of zero asks for precise ticks).
Signal<QDateTime> interval(std::chrono::milliseconds period, std::chrono::milliseconds leeway,
                           Scheduler scheduler);

}  // namespace tolvarin::core
