/*
 * Finds the user's Dropbox folders by trying each source in turn and stopping at the first that
 * yields any folder. The last fallback is ~/Dropbox, so find never returns an empty list. Each
 * reader returns an empty list on a missing, unreadable or unexpected file instead of failing.
 * That is what lets find fall through to the next source.
 */
#include "mount/DropboxFolders.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "logging/QtFormat.h"

namespace tolvarin::core {

namespace {

// readable tells a missing or unreadable file apart from an empty one, since both give empty
// contents.
QByteArray contentsOf(const QString& path, bool* readable = nullptr) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (readable) *readable = opened;
    return opened ? file.readAll() : QByteArray();
}

// A key as JSON writes it, quotes and escapes included.
QByteArray quotedKey(const QString& key) {
    const QByteArray object = QJsonDocument(QJsonObject{{key, 0}}).toJson(QJsonDocument::Compact);
    return object.mid(1).chopped(3);  // {"key":0} -> "key"
}

}  // namespace

QStringList DropboxFolders::find() {
    const QString home = QDir::homePath();
    QStringList folders = fromInfoJson(home + QStringLiteral("/.dropbox/info.json"));
    if (folders.isEmpty()) folders = fromHostDb(home + QStringLiteral("/.dropbox/host.db"));
    if (folders.isEmpty()) {
        QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules require.
        if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome))
            configHome = home + QStringLiteral("/.config");
        folders = fromGtkBookmarks(configHome + QStringLiteral("/gtk-3.0/bookmarks"));
    }
    if (folders.isEmpty()) folders << home + QStringLiteral("/Dropbox");
    return folders;
}

QStringList DropboxFolders::fromInfoJson(const QString& path) {
    bool readable = false;
    const QByteArray contents = contentsOf(path, &readable);
    if (!readable) return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(contents, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The whole file text goes to the log together with the parse error.
        spdlog::info("Error parsing dropbox json: {}, {}", QString::fromUtf8(contents),
                     parseError.errorString());
        return {};
    }
    if (!document.isObject()) {
        spdlog::info("Unexpected contents of dropbox json: {}", QString::fromUtf8(contents));
        return {};
    }
    // QJsonObject sorts its keys, but the file's order counts ("personal" before "business"),
    // so the accounts are taken in the order their keys first appear in the text.
    const QJsonObject accounts = document.object();
    QStringList keys = accounts.keys();
    // For a text listing "personal" before "business", keys() gives business first, and this sort
    // puts personal first. The quoted key is searched rather than the bare name, so a key cannot
    // match inside a longer word. stable_sort keeps the sorted order for keys found at the same
    // place.
    std::stable_sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
        return contents.indexOf(quotedKey(a)) < contents.indexOf(quotedKey(b));
    });
    QStringList folders;
    for (const QString& key : keys) {
        const QJsonValue account = accounts.value(key);
        // Entries that are not objects are skipped, and so are those whose path is missing, blank
        // or not a string.
        if (!account.isObject()) continue;
        const QString folder = account.toObject().value(QStringLiteral("path")).toString();
        if (!folder.trimmed().isEmpty()) folders << folder;
    }
    return folders;
}

QStringList DropboxFolders::fromHostDb(const QString& path) {
    const QStringList lines = QString::fromUtf8(contentsOf(path)).split(QLatin1Char('\n'));
    // Fewer than two lines, which includes a missing file, means no folder.
    if (lines.size() < 2) return {};
    // The folder is the second line, decoded from base64; the first line is not used.
    const QString folder = QString::fromUtf8(QByteArray::fromBase64(lines[1].trimmed().toLatin1()));
    if (folder.trimmed().isEmpty()) return {};
    return {folder};
}

QStringList DropboxFolders::fromGtkBookmarks(const QString& path) {
    // Each line is "URI [display name]"; a bookmark without a name shows its last component.
    const QStringList lines = QString::fromUtf8(contentsOf(path)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QUrl url(blank < 0 ? line.trimmed() : line.left(blank));
        // Bookmarks to places that are not local files are skipped.
        if (!url.isLocalFile()) continue;
        const QString folder = QDir::cleanPath(url.toLocalFile());
        const QString name =
            blank < 0 ? QFileInfo(folder).fileName() : line.mid(blank + 1).trimmed();
        // The first bookmark named exactly "Dropbox" wins, and later lines are not read.
        if (name == QLatin1String("Dropbox")) return {folder};
    }
    return {};
}

}  // namespace tolvarin::core
