/*
 * Prepares the application object with its names and theme, and redirects Qt's settings storage.
 */
#include "studio/studio_application.hpp"

#include <QApplication>
#include <QSettings>

#include "studio/studio_theme.hpp"

namespace quorlin {

void setUpStudioApplication(QApplication& application) {
    QApplication::setApplicationName(QStringLiteral("Quorlin Watermark Pro"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorlin.WatermarkPro"));
    applyStudioTheme(application);
    keepNoSettings();
}

void keepNoSettings() {
    const QString nowhere = QStringLiteral("/dev/null");
    // Each pair of format and scope has its own path. A new path does not affect QSettings objects
    // that already exist, so this must run before any is made.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(format, scope, nowhere);
        }
    }
}

}  // namespace quorlin
