#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "signals/Disposable.h"
#include "signals/Signal.h"
#include "support/EventLoop.h"
#include "support/Recorder.h"

namespace tolvarin::core::testing {

// Everything a signal delivered until it ended.
template <typename T>
struct SignalOutcome {
    std::vector<T> values;
    std::optional<Error> error;
    bool completed = false;
};

// Subscribes and runs the main thread's event loop until the signal ends.
template <typename T>
SignalOutcome<T> runToEnd(const Signal<T>& signal,
                          std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    Recorder<T> recorder;
    ScopedDisposable subscription = recorder.subscribeTo(signal);
    runEventsUntil([&recorder] { return recorder.ended(); }, limit);
    return {recorder.values(), recorder.error(), recorder.completed()};
}

}  // namespace tolvarin::core::testing
