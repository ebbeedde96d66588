#pragma once

#include <QString>

namespace tolvarin::core {

// Where the user store lives and what the mount folder is called.
struct StoreLocations {
    QString supportFolder;    // $XDG_DATA_HOME joined with the library folder name
    QString mountFolderName;  // the last component of the "mountpoint" default, or the product's

    // From the environment and the user defaults "libraryfolder" and "mountpoint".
    static StoreLocations fromEnvironment();
    // The user's application data folder: $XDG_DATA_HOME, default ~/.local/share.
    static QString dataHome();
};

}  // namespace tolvarin::core
