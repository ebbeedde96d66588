#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tolvarin::app {

// What one call of tolvarinctl asks for.
struct Command {
    enum class Kind { login, status, recover, shares, allowShare, blockShare };
    Kind kind = Kind::status;
    QString email;
    QString server;        // a service address replacing the configured one, or empty
    QString shareId;       // the share to allow or block
    bool verbose = false;  // log lines also on standard error
};

// Parses the arguments after the program name; nothing (and the reason) for bad usage.
std::optional<Command> parseCommandLine(const QStringList& arguments, QString& problem);

extern const char* const kUsage;

}  // namespace tolvarin::app
