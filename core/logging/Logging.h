#pragma once

#include <QString>

namespace tolvarin::core {

// Where a program's log lines go. Every line has the client's layout; informational messages
// and above are kept, debug output is dropped.
struct LogDestinations {
    QString programName;    // the system log's identity and the log file's name
    bool systemLog = true;  // syslog, which journald collects; lines without a date
    bool terminal = true;   // standard error
    QString logFolder;      // a new file each day, 7 kept; empty for no file
};

// Replaces the default logger by one writing to the destinations.
void setUpLogging(const LogDestinations& destinations);

// $XDG_STATE_HOME/Tolvarin/logs (default ~/.local/state/Tolvarin/logs).
QString defaultLogFolder();

}  // namespace tolvarin::core
