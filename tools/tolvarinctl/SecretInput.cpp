/*
 * Reads one line of secret input from standard input. On a terminal it writes the prompt to
 * standard error and turns echo off through EchoOff, which restores the saved settings when it
 * leaves scope.
 */
#include "SecretInput.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tolvarin::app {

namespace {

// Turns terminal echo off for its lifetime.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // active_ is set only when the change succeeded, so the destructor never restores settings
        // it did not change.
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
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
    // End of input before any byte gives nothing, while a final line without a newline is still
    // returned. A trailing '\r' from CRLF input is dropped, and the byte buffer is zeroed after
    // the copy.
    if (!complete && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    QString text = QString::fromStdString(line);
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

}  // namespace tolvarin::app
