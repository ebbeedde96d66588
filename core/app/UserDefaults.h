#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <mutex>
#include <optional>

namespace tolvarin::core {

// The user defaults: the INI file $XDG_CONFIG_HOME/Tolvarin/Tolvarin.conf, under an argument
// domain (the program's `-name value` options) that wins over it, over the registered defaults.
// The file is looked up on every read, so a changed XDG_CONFIG_HOME takes effect at once.
class UserDefaults {
public:
    static UserDefaults& standard();

    void registerDefaults(const QVariantMap& defaults);
    void setArgumentDomain(const QVariantMap& arguments);

    // Argument domain, then the file, then the registered defaults; invalid when none has it.
    QVariant value(const QString& key) const;
    QString string(const QString& key) const { return value(key).toString(); }
    // The argument domain's value alone, for options that only the command line may give.
    std::optional<QString> argument(const QString& key) const;
    // Writes to the file.
    void setValue(const QString& key, const QVariant& value);

    static QString filePath();

private:
    mutable std::mutex mutex_;  // guards the two maps
    QVariantMap registered_;
    QVariantMap arguments_;
};

}  // namespace tolvarin::core
