/*
 * Turns SIGINT and SIGTERM into values on the main thread through a self-pipe. The handler only
 * writes the signal number as one byte to the pipe. A notifier on the read end drains the pipe and
 * sends each byte on the received signal.
 */
#include "terminal/Interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tolvarin::app {

namespace {

int interruptPipe = -1;

void writeSignalNumber(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = write(interruptPipe, &byte, 1);
}

}  // namespace

Interrupts::Interrupts() {
    // If the pipe cannot be made, no handler or notifier is set up, so received never sends.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    interruptPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char byte = 0;
        // The read end is non-blocking, so this loop stops as soon as the pipe is empty instead of
        // waiting.
        while (read(pipe_[0], &byte, 1) == 1)
            received_.sendNext(byte);
    });
    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

Interrupts::~Interrupts() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    interruptPipe = -1;
    notifier_.reset();
    for (int end : pipe_) {
        if (end >= 0) close(end);
    }
}

}  // namespace tolvarin::app
