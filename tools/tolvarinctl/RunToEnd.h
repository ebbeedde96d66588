#pragma once

#include <QEventLoop>
#include <optional>
#include <vector>

#include "signals/Signal.h"

namespace tolvarin::app {

// How a signal ended when a command waited for it.
template <typename T>
struct Outcome {
    std::vector<T> values;
    std::optional<core::Error> error;
    bool interrupted = false;
};

// Runs the main thread's event loop until the signal ends or an interruption arrives, which
// cancels it.
template <typename T>
Outcome<T> runToEnd(const core::Signal<T>& signal, const core::Signal<int>& interruptions) {
    Outcome<T> outcome;
    QEventLoop loop;
    bool ended = false;
    auto finish = [&ended, &loop] {
        ended = true;
        loop.quit();
    };
    core::ScopedDisposable interruption = interruptions.subscribe([&](int) {
        outcome.interrupted = true;
        finish();
    });
    core::ScopedDisposable run =
        signal.subscribe([&outcome](const T& value) { outcome.values.push_back(value); },
                         [&outcome, &finish](const core::Error& error) {
                             outcome.error = error;
                             finish();
                         },
                         finish);
    if (!ended) loop.exec();
    return outcome;
}

}  // namespace tolvarin::app
