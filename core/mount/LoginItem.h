#pragma once

#include <QString>

namespace tolvarin::core {

// Starting a program at login: the XDG autostart entry "tolvarin.desktop".
class LoginItem {
public:
    // $XDG_CONFIG_HOME/autostart/tolvarin.desktop (default ~/.config/autostart/...).
    static QString entryPath();
    static bool add(const QString& programPath);
    static bool remove();
    static bool isAdded();
};

}  // namespace tolvarin::core
