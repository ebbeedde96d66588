#pragma once

#include <QStringList>

namespace tolvarin::core {

// Where the user's Dropbox folders are, from the first source that names any:
// "~/.dropbox/info.json", "~/.dropbox/host.db", a GTK bookmark named "Dropbox", "~/Dropbox".
class DropboxFolders {
public:
    static QStringList find();

    static QStringList fromInfoJson(const QString& path);
    static QStringList fromHostDb(const QString& path);
    static QStringList fromGtkBookmarks(const QString& path);
};

}  // namespace tolvarin::core
