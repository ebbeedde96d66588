#include "TerminalCommands.h"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cstdio>

#include "TVLLoginManager.h"
#include "TerminalDialog.h"

namespace tolvarin::app {

TerminalCommands::TerminalCommands(TVLLoginManager& loginManager, std::function<void()> quit)
    : loginManager_(loginManager), quit_(std::move(quit)) {
    if (!TerminalDialog::canAsk()) return;
    // Each typed line must wake the notifier, so none may wait in a buffer of the C library.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { runTypedCommand(); });
}

TerminalCommands::~TerminalCommands() = default;

void TerminalCommands::runTypedCommand() {
    // A command may ask questions on the same terminal; its answers are not commands.
    notifier_->setEnabled(false);
    const std::optional<QString> line = TerminalDialog::readTypedLine();
    if (!line) return;  // the terminal's input ended: no more commands
    const QString command = line->trimmed();
    if (command == QLatin1String("quit")) {
        quit_();
    } else if (command == QLatin1String("lock")) {
        loginManager_.lock();
    } else if (command == QLatin1String("logout")) {
        loginManager_.logout();
        loginManager_.initiateInteractiveLogin();
    } else if (command == QLatin1String("unlink")) {
        loginManager_.unlink();
    } else if (!command.isEmpty()) {
        spdlog::info(
            "Commands: lock (forget the saved password and sign out), logout, unlink (forget this "
            "account on this computer), quit");
    }
    notifier_->setEnabled(true);
}

}  // namespace tolvarin::app
