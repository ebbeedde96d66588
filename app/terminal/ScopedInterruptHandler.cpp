/*
 * Installs one handler for SIGINT and SIGTERM and keeps the previous actions, which the destructor
 * puts back; nested instances must end in reverse order to restore the right ones.
 */
#include "terminal/ScopedInterruptHandler.h"

namespace tolvarin::app {

ScopedInterruptHandler::ScopedInterruptHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInterrupt_);
    sigaction(SIGTERM, &action, &previousTerminate_);
}

ScopedInterruptHandler::~ScopedInterruptHandler() {
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
}

}  // namespace tolvarin::app
