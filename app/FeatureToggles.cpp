/*
 * Reads the toggles file once as a JSON object into a variant map, answers lookups under a mutex,
 * and finds the file beside the program or under the install prefix.
 */
#include "FeatureToggles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvarin::app {

FeatureToggles::FeatureToggles(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Bad JSON or a top-level array leaves the toggles empty, so every lookup answers false.
    if (document.isObject()) toggles_ = document.object().toVariantMap();
}

bool FeatureToggles::isFeatureEnabled(const QString& key) const {
    std::lock_guard lock(mutex_);
    // A missing key yields an invalid variant, whose toBool is false.
    return toggles_ && toggles_->value(key).toBool();
}

QString FeatureToggles::defaultFilePath() {
    const QString besideProgram = QCoreApplication::applicationDirPath() +
                                  QStringLiteral("/../share/tolvarin/feature-toggles.json");
    // Checked first, so a copy beside the bin folder wins over the installed one.
    if (QFileInfo::exists(besideProgram)) return besideProgram;
    return QStringLiteral(TOLVARIN_INSTALL_PREFIX "/share/tolvarin/feature-toggles.json");
}

}  // namespace tolvarin::app
