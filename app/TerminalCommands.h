#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace tolvarin::app {

class TVLLoginManager;

// While the program runs in a terminal, the ways out that a menu would offer, as typed lines:
// "lock", "logout", "unlink" and "quit". Does nothing when standard input is no terminal.
class TerminalCommands {
public:
    TerminalCommands(TVLLoginManager& loginManager, std::function<void()> quit);
    TerminalCommands(const TerminalCommands&) = delete;
    TerminalCommands& operator=(const TerminalCommands&) = delete;
    ~TerminalCommands();

private:
    void runTypedCommand();

    TVLLoginManager& loginManager_;
    const std::function<void()> quit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tolvarin::app
