/*
 * Reads one secret line from standard input a byte at a time, with echo off while a terminal is
 * reading. While echo is off, a temporary handler for SIGINT and SIGTERM puts the saved terminal
 * settings back. It then ends the process with that same signal, so an interrupted prompt never
 * leaves the terminal silent.
 */
#include "terminal/SecretInput.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "terminal/ScopedInterruptHandler.h"

namespace tolvarin::app {

namespace {

termios savedTerminal{};

// An interruption at the prompt gives the terminal its echo back before the process ends.
void restoreEchoAndEnd(int number) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    // Restores the default action and raises the signal again, so the process ends by that signal
    // rather than carrying on.
    signal(number, SIG_DFL);
    raise(number);
}

// Turns terminal echo off for its lifetime.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        // The handler is set up before echo goes off, so there is no moment when an interruption
        // could leave echo disabled.
        interruptions_.emplace(restoreEchoAndEnd);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    std::optional<ScopedInterruptHandler> interruptions_;
    bool active_ = false;
};

}  // namespace

std::optional<QString> readSecretLine(const char* prompt) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    std::string line;
    bool complete = false;
    {
        std::optional<EchoOff> echoOff;
        if (terminal) {
            std::fputs(prompt, stderr);
            std::fflush(stderr);
            echoOff.emplace();
        }
        int c;
        while ((c = std::getchar()) != EOF) {
            if (c == '\n') {
                complete = true;
                break;
            }
            line.push_back(static_cast<char>(c));
        }
    }
    if (terminal) std::fputc('\n', stderr);
    // An empty line still gives an empty string; only end of input with nothing read gives
    // nothing.
    if (!complete && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    QString text = QString::fromStdString(line);
    // Overwrites the plaintext left in the std::string buffer once it has been copied into the
    // QString.
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

}  // namespace tolvarin::app
