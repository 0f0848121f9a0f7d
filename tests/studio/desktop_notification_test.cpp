/*
 * Checks what notifyDesktop and the studio windows send to the desktop's notification service,
 * using a private D-Bus daemon and a fake service instead of the real desktop. The global
 * environment starts the daemon and points the session bus address at it; the fixture then puts
 * the fake service on that bus for tests that call serve(). Messages go out on the session bus
 * connection and reach the fake on its own connection, so a test has to run the event loop before
 * it can look at the recorded notifications. Without a running daemon the tests are skipped.
 */
#include "studio/desktop_notification.hpp"

#include <QDBusArgument>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "studio/studio_view.hpp"
#include "studio/studio_window.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;

// An upper limit for each wait, in milliseconds; a wait ends as soon as its condition holds.
constexpr int waitMs = 20000;

// A session bus of the test program's own (dbus-daemon), started before anything in the program
// uses the session bus, so that the windows' notifications go to it; stopped before the
// application object goes.
class PrivateBus final : public ::testing::Environment {
public:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Leaves address_ empty, which the fixture takes as the sign to skip its tests.
        if (daemon.isEmpty()) return;
        process_ = std::make_unique<QProcess>();
        // With --nofork the daemon stays the direct child of process_, so terminate() reaches it.
        // With --print-address it writes its address to standard output, where readLine() below
        // picks it up.
        process_->start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!process_->waitForStarted() || !process_->waitForReadyRead(waitMs)) return;
        address_ = QString::fromUtf8(process_->readLine().trimmed());
        // Has to happen before the first use of QDBusConnection::sessionBus(), because Qt opens
        // that connection once and then keeps using it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }
    void TearDown() override {
        if (!process_) return;
        process_->terminate();
        // Gives the daemon time to exit by itself; destroying a QProcess that is still running
        // kills the process.
        process_->waitForFinished();
        process_.reset();
    }
    const QString& address() const { return address_; }

private:
    std::unique_ptr<QProcess> process_;
    QString address_;
};

// Registered after the application's environment, so set up after it and torn down before it.
PrivateBus* const privateBus = static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

// Plays the desktop's notification service: answers GetCapabilities with `capabilities` and records
// every Notify.
class FakeNotificationService final : public QDBusVirtualObject {
public:

    // The base class declares this pure virtual, so it needs a body; the tests do not use
    // introspection.
    QString introspect(const QString&) const override { return {}; }

    // Returning true tells Qt that the message was handled. After false Qt answers the caller with
    // a D-Bus error, which is what other interfaces and members get here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QString::fromLatin1(desktop_notification::interface)) return false;
        if (message.member() == QStringLiteral("GetCapabilities")) {
            return connection.send(message.createReply(QVariant(capabilities)));
        }
        if (message.member() == QStringLiteral("Notify")) {
            notifications.push_back(message.arguments());
            // The reply carries the notification's id. Taking the size after the push makes the
            // first id 1, so 0 is never handed out; clearing the list starts the count again.
            return connection.send(message.createReply(QVariant(static_cast<uint>(notifications.size()))));
        }
        return false;
    }

    // Read at each GetCapabilities call, so a test can change it between two notifications.
    QStringList capabilities{QStringLiteral("body")};
    // Holds the arguments of each Notify call in order of arrival.
    std::vector<QList<QVariant>> notifications;
};

class DesktopNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The address is empty both when there is no daemon program and when it failed to start.
        // Skipping here prevents the test body from running, but TearDown() still runs.
        if (privateBus->address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a bus of our own";
        application();
    }

    // The service on the private bus, on a connection of its own, until the test ends.
    FakeNotificationService& serve() {
        service_ = std::make_unique<FakeNotificationService>();
        serviceBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(privateBus->address(), QStringLiteral("fake-notification-service")));
        // These checks are EXPECT rather than ASSERT because a fatal assertion can only be used in
        // a function that returns void.
        EXPECT_TRUE(serviceBus_->registerService(QString::fromLatin1(desktop_notification::service)));
        EXPECT_TRUE(serviceBus_->registerVirtualObject(QString::fromLatin1(desktop_notification::path), service_.get()));
        return *service_;
    }

    void TearDown() override {
        // Null when the test was skipped or never called serve().
        if (serviceBus_) {
            serviceBus_->unregisterObject(QString::fromLatin1(desktop_notification::path));
            serviceBus_->unregisterService(QString::fromLatin1(desktop_notification::service));
            // Our own handle goes first, since Qt keeps a connection open while a QDBusConnection
            // still refers to it. Disconnecting then frees the name, so that the next serve() gets
            // a new connection instead of this one.
            serviceBus_.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-notification-service"));
        }
    }

    // Declared before serviceBus_ and therefore destroyed after it; the connection refers to this
    // object without owning it.
    std::unique_ptr<FakeNotificationService> service_;
    std::unique_ptr<QDBusConnection> serviceBus_;
};

TEST_F(DesktopNotificationTest, NothingHappensWithoutABusOrAService) {
    // No connection was ever opened under this name, so the object is a disconnected one.
    notifyDesktop(QStringLiteral("Exported 1 of 1 photos."), QDBusConnection(QStringLiteral("no such connection")));
    // No service on the bus: the bus answers GetCapabilities with an error, and nothing follows.
    const QDBusMessage capabilities = QDBusMessage::createMethodCall(
        QString::fromLatin1(desktop_notification::service), QString::fromLatin1(desktop_notification::path),
        QString::fromLatin1(desktop_notification::interface), QStringLiteral("GetCapabilities"));
    // Confirms the precondition of the next call: the bus works, but nobody answers for the
    // service.
    EXPECT_EQ(QDBusConnection::sessionBus().call(capabilities).type(), QDBusMessage::ErrorMessage);
    notifyDesktop(QStringLiteral("Exported 1 of 1 photos."), QDBusConnection::sessionBus());
    // Handles events that are already pending. Nothing is checked afterwards; the test passes if
    // both calls and this step get through.
    QCoreApplication::processEvents();
}

TEST_F(DesktopNotificationTest, NotifyCarriesTheTextAsWrittenWithTheApplicationsName) {
    struct Case {
        const char* name;
        QStringList capabilities;
        QString text;
        QString body;
    };
    const QString plain = QStringLiteral("Exported 10 of 12 photos.");
    // Contains &, < and >, the characters whose treatment depends on the server. The last two
    // cases send this same text and differ only in capabilities, so the expected bodies differ
    // only by escaping.
    const QString marked = QStringLiteral("Permission denied: /srv/Smith & <Jones>/QC_report.csv");
    const Case cases[] = {
        {"plain text", {QStringLiteral("body")}, plain, plain},
        {"server without markup", {QStringLiteral("body")}, marked, marked},
        {"server with markup", {QStringLiteral("body"), QStringLiteral("body-markup")}, marked,
         QStringLiteral("Permission denied: /srv/Smith &amp; &lt;Jones&gt;/QC_report.csv")},
    };
    FakeNotificationService& service = serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.capabilities = c.capabilities;
        // The service is shared by the cases, so the previous case's notification must go before
        // the wait and the count of one below can mean anything.
        service.notifications.clear();
        notifyDesktop(c.text, QDBusConnection::sessionBus());
        // Runs the event loop, in which the fake service answers and records the call.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.notifications.empty(); }, waitMs));
        ASSERT_EQ(service.notifications.size(), 1u);
        const QList<QVariant>& arguments = service.notifications.front();
        // Guards the fixed indexes 0 to 7 used below.
        ASSERT_EQ(arguments.size(), 8);
        EXPECT_EQ(arguments[0].toString(), QStringLiteral("Quorlin Watermark Pro")) << "application name";
        EXPECT_EQ(arguments[1].toUInt(), 0u) << "a new notification";
        EXPECT_EQ(arguments[2].toString(), QStringLiteral("com.quorlin.WatermarkPro")) << "icon";
        EXPECT_EQ(arguments[3].toString(), QStringLiteral("Quorlin Watermark Pro")) << "summary";
        EXPECT_EQ(arguments[4].toString(), c.body);
        EXPECT_TRUE(arguments[5].toStringList().isEmpty()) << "no actions";
        // Qt leaves a map of variants inside a QDBusArgument, so toMap() would not do; qdbus_cast
        // unpacks it.
        EXPECT_EQ(qdbus_cast<QVariantMap>(arguments[6]).value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("com.quorlin.WatermarkPro"));
        EXPECT_EQ(arguments[7].toInt(), -1) << "the server decides how long";
    }
}

// A window tells the desktop that its batch ended only while no window of the application is
// active; the text is the status line's.
TEST_F(DesktopNotificationTest, ABatchThatEndsWhileTheApplicationIsInactiveIsNotified) {
    FakeNotificationService& service = serve();
    TempFolder temp;
    auto finishedWith = [](std::int64_t photos) {
        return [photos](auto&&...) -> std::expected<BatchResult, BatchError> {
            return BatchResult{"/tmp/out", photos, photos, std::nullopt};
        };
    };
    auto chooseAndStart = [&](StudioWindow& window) {
        StudioModel& model = window.view().model();
        model.useFolder(temp / "photos");
        model.useLogo(temp / "logo.png");
        model.useOutput(temp / "Exports");
        model.start();
        // A failed ASSERT returns from this lambda only; the test itself carries on after the
        // call.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
    };
    {
        // Active: the window shows the end itself.
        StudioWindow active(servicesWith(std::make_shared<ScriptedChooser>(), nullptr, finishedWith(1)));
        // The window lives on the stack, so Qt must not delete it when it closes.
        active.setAttribute(Qt::WA_DeleteOnClose, false);
        active.show();
        active.activateWindow();
        // Starting earlier could let the batch end while no window is active, which is the other
        // case.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&active));
        // Set up before the start so that the signal cannot be missed.
        QSignalSpy ended(&active.view(), &StudioView::batchEnded);
        chooseAndStart(active);
        // The window stays active until the end of the batch has been announced; only then is it
        // hidden.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 1; }, waitMs));
        active.hide();
    }
    // Any active window of the application would suppress the notification expected next.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, waitMs));
    StudioWindow inactive(servicesWith(std::make_shared<ScriptedChooser>(), nullptr, finishedWith(2)));
    inactive.setAttribute(Qt::WA_DeleteOnClose, false);
    // This window is never shown, so it cannot become active. Its count of 2 also tells its
    // message apart from the first window's, which would say 1 of 1.
    chooseAndStart(inactive);
    // Messages from one connection arrive in order: had the active window notified, its
    // notification would be here first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.notifications.empty(); }, waitMs));
    ASSERT_EQ(service.notifications.size(), 1u);
    // Argument 4 is the body, which has to match the status line checked next.
    EXPECT_EQ(service.notifications.front()[4].toString(), QStringLiteral("Exported 2 of 2 photos."));
    EXPECT_EQ(inactive.view().model().status(), QStringLiteral("Exported 2 of 2 photos."));
}

}  // namespace
}  // namespace quorlin
