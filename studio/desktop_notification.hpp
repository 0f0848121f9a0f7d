#pragma once

// Desktop notifications through the freedesktop notification service on the session bus.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace quorlin {

namespace desktop_notification {
inline constexpr const char* service = "org.freedesktop.Notifications";
inline constexpr const char* path = "/org/freedesktop/Notifications";
inline constexpr const char* interface = "org.freedesktop.Notifications";
}  // namespace desktop_notification

// The Notify call that shows `text` as the body of a notification titled "Quorlin Watermark Pro",
// from the application "Quorlin Watermark Pro" with its icon and desktop entry
// (com.quorlin.WatermarkPro), no actions, expiring as the server decides. When the server takes
// markup in the body (`markup`), the text's &, < and > are escaped, so that it shows as written.
QDBusMessage notificationMessage(const QString& text, bool markup);

// Shows `text` as a desktop notification: asks the notification service on `bus` what it takes,
// then sends notificationMessage. Returns at once; the answers arrive through the event loop.
// Without a bus, or where no notification service runs, nothing happens and nothing is reported.
void notifyDesktop(const QString& text, const QDBusConnection& bus = QDBusConnection::sessionBus());

}  // namespace quorlin
