#include "studio/desktop_notification.hpp"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace quorlin {

namespace {

const QString appTitle = QStringLiteral("Quorlin Watermark Pro");
const QString appId = QStringLiteral("com.quorlin.WatermarkPro");

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(desktop_notification::service),
                                          QString::fromLatin1(desktop_notification::path),
                                          QString::fromLatin1(desktop_notification::interface),
                                          QString::fromLatin1(method));
}

}  // namespace

QDBusMessage notificationMessage(const QString& text, bool markup) {
    QDBusMessage notify = call("Notify");
    // The server chooses how long it shows (-1); no actions; the desktop entry names the application
    // for the desktop's notification settings.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), appId}};
    notify << appTitle << 0u << appId << appTitle << (markup ? text.toHtmlEscaped() : text) << QStringList() << hints
           << -1;
    return notify;
}

void notifyDesktop(const QString& text, const QDBusConnection& bus) {
    if (!bus.isConnected()) return;
    // Owned by the application until the answer comes, so that a question still open when the
    // studio ends goes with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call("GetCapabilities")), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [bus, text](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *done;
        // No service: the bus answers with an error, and there is nobody to tell.
        if (capabilities.isError()) return;
        QDBusConnection(bus).send(notificationMessage(text, capabilities.value().contains(QStringLiteral("body-markup"))));
    });
}

}  // namespace quorlin
