#pragma once

#include <signal.h>

namespace tolvarin::app {

// Handles SIGINT and SIGTERM with one handler for its lifetime, then gives the previous
// handlers back.
class ScopedInterruptHandler {
public:
    explicit ScopedInterruptHandler(void (*handler)(int));
    ~ScopedInterruptHandler();
    ScopedInterruptHandler(const ScopedInterruptHandler&) = delete;
    ScopedInterruptHandler& operator=(const ScopedInterruptHandler&) = delete;

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

}  // namespace tolvarin::app
