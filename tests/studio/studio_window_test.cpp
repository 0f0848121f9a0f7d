/*
 * Checks how large the studio's window opens, that it stays usable on small screens, and what its
 * About box says. The size rule is tried twice: as plain arithmetic through studioWindowSizes, and
 * on real windows. A Qt program takes its platform and scale factor at start, so the small-screen
 * test starts this same program again for each screen and passes the screen, the scale and the
 * expected size through the environment. The child runs just the StudioWindowOnThisScreen test,
 * which skips itself in an ordinary run.
 */
#include "studio/studio_window.hpp"

#include <algorithm>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "studio/about_dialog.hpp"
#include "studio/alert_dialog.hpp"
#include "studio/studio_alerts.hpp"
#include "studio/studio_view.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// An upper limit in milliseconds: the waits return as soon as their condition holds, so a high
// value costs time only in a failing run.
constexpr int waitMs = 20000;

TEST(StudioWindowSizes, OpenAt1080By750WhereTheScreenHoldsItAndNeverBeyondIt) {
    const QSize layout(780, 240);  // the content's own least size
    // The window size counts the menu bar but not the frame; contentMinimum counts neither. The
    // frame's margins are left, top, right, bottom.
    struct Case {
        const char* name;
        QSize available;
        QMargins frame;
        int menuBar;
        QSize window;
        QSize contentMinimum;
    };
    // The fourth row, worked: 800 - 1 - 1 = 798 wide and 470 - 30 - 1 = 439 high, less the 24 of
    // the menu bar leaves 415 for the content. In the last row the content's own least size wins
    // over the screen: 780 wide, and 240 + 24 = 264 high.
    const Case cases[] = {
        {"desktop", {1920, 1050}, {0, 30, 0, 0}, 24, {1080, 750}, {930, 650}},
        {"just holds it", {1080, 780}, {0, 30, 0, 0}, 24, {1080, 750}, {930, 650}},
        {"1280 x 720 with a panel", {1280, 690}, {1, 30, 1, 1}, 24, {1080, 659}, {930, 635}},
        {"1600 x 1000 at scale 2 with a panel", {800, 470}, {1, 30, 1, 1}, 24, {798, 439}, {798, 415}},
        {"no menu bar (a global menu)", {800, 470}, {0, 0, 0, 0}, 0, {800, 470}, {800, 470}},
        {"smaller than the content", {640, 200}, {0, 30, 0, 0}, 24, {780, 264}, {780, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowSizes sizes = studioWindowSizes(c.available, c.frame, c.menuBar, layout);
        EXPECT_EQ(sizes.window, c.window);
        EXPECT_EQ(sizes.contentMinimum, c.contentMinimum);
    }
}

// Checks a window on the screen this test program was started with; run by the test below, in a
// program of its own for each screen.
TEST(StudioWindowOnThisScreen, OpensOnTheScreenAndKeepsTheFooterOnIt) {
    // Set by the parent process alone, as width and height in the form 1080x716.
    const QByteArray expected = qgetenv("QUORLIN_EXPECTED_WINDOW");
    if (expected.isEmpty()) GTEST_SKIP() << "started by StudioWindowOnSmallScreens with a screen of its own";
    const QList<QByteArray> size = expected.split('x');
    ASSERT_EQ(size.size(), 2);
    StudioWindow window(servicesWith(std::make_shared<ScriptedChooser>()));
    // The window lives on the stack, so Qt must not delete it when it closes.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    // The window is sized again once its frame is known.
    EXPECT_TRUE(QTest::qWaitFor([&] { return available.contains(window.frameGeometry()); }, waitMs))
        << "the window with its frame lies on the screen";
    // size() leaves out the frame: 1080x716 with 2 pixels on every side takes up 1084x720.
    EXPECT_EQ(window.size(), QSize(size[0].toInt(), size[1].toInt()));

    StudioView& view = window.view();
    // Checks against the window as well as the screen, because a child widget can lie outside its
    // window, cut off, and still be within the screen's area. A name that is not found counts as a
    // failure.
    auto onScreen = [&](const char* name) {
        const auto* widget = view.findChild<QWidget*>(QString::fromLatin1(name));
        if (widget == nullptr) return false;
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QRect inWindow(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        return available.contains(global) && window.rect().contains(inWindow);
    };
    auto* process = view.findChild<QPushButton*>(QStringLiteral("processButton"));
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(onScreen("footer"));
    EXPECT_TRUE(onScreen("processButton"));
    EXPECT_GE(process->width(), process->sizeHint().width()) << "the button is whole";

    // Made as small as it goes: still on the screen, the footer whole, the work area scrolling.
    window.resize(1, 1);
    // Lets the layout settle after the resize before anything is measured.
    QCoreApplication::processEvents();
    EXPECT_LE(window.width(), available.width());
    EXPECT_LE(window.height(), available.height());
    EXPECT_TRUE(onScreen("footer"));
    EXPECT_TRUE(onScreen("processButton"));
    EXPECT_GE(process->width(), process->sizeHint().width());
    EXPECT_GE(process->height(), process->sizeHint().height());
    auto* work = view.findChild<QScrollArea*>(QStringLiteral("workArea"));
    ASSERT_NE(work, nullptr);
    // A viewport narrower than the content's least width would hide its right edge, so only
    // vertical scrolling is accepted.
    EXPECT_GE(work->width(), work->widget()->minimumSizeHint().width()) << "nothing cut at the right";
    EXPECT_GT(work->verticalScrollBar()->maximum(), 0) << "the work area scrolls instead";

    // An alert with a long text fits the screen too.
    const QString path = QStringLiteral("/home/photographer/Client_Deliveries/2026/") + QString(200, QLatin1Char('x'));
    // The 200 letters in a row have no space to wrap at, the hardest case for the dialog's width.
    AlertDialog* alert = openErrorAlert(view, QStringLiteral("Permission denied: ") + path, path);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    EXPECT_LE(alert->frameGeometry().width(), available.width());
    EXPECT_LE(alert->frameGeometry().height(), available.height());
    alert->reject();
}

TEST(StudioWindowOnSmallScreens, WindowFitsAndItsFooterStaysOnTheScreen) {
    struct Screen {
        const char* name;
        int width;
        int height;
        const char* scale;
        const char* window;  // the offscreen frame is 2 pixels on every side
    };
    // At scale 2 the 1600 x 1000 screen measures 800 x 500 units and the frame's 2 pixels become 1
    // unit a side, which leaves 798x498. At 1280 x 720 the height is 720 - 4 = 716.
    const Screen screens[] = {
        {"1280 x 720 at scale 1", 1280, 720, "1", "1080x716"},
        {"1600 x 1000 at scale 2", 1600, 1000, "2", "798x498"},
        {"1920 x 1080 at scale 1", 1920, 1080, "1", "1080x750"},
    };
    TempFolder temp;
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        // Each round overwrites the same file, which works because the child before it has already
        // finished.
        const fs::path configuration = temp / "screen.json";
        writeScreenConfiguration(configuration, screen.width, screen.height, true);
        QProcess child;
        // Starts from the parent's environment, so the child still finds its libraries and
        // settings.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=") + QString::fromStdString(configuration.string()));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(screen.scale));
        // The name must match the one the child reads: without it the child skips its test and
        // still exits with 0.
        environment.insert(QStringLiteral("QUORLIN_EXPECTED_WINDOW"), QString::fromLatin1(screen.window));
        child.setProcessEnvironment(environment);
        // Joins the error output to the normal output, so that the message below can show both.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=StudioWindowOnThisScreen.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        // Checked beside the exit code, which means nothing after a crash.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    }
}

TEST(StudioWindowHelp, AboutNamesTheProgramItsVersionAndTheLicencesOfItsLibraries) {
    StudioWindow window(servicesWith(std::make_shared<ScriptedChooser>()));
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QMenu* help = nullptr;
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == QStringLiteral("&Help")) help = action->menu();
    }
    ASSERT_NE(help, nullptr) << "a Help menu";
    ASSERT_EQ(help->actions().size(), 1);
    QAction* about = help->actions().front();
    EXPECT_EQ(about->text(), QStringLiteral("About Quorlin Watermark Pro"));
    // The role lets Qt move the entry to the application menu on macOS.
    EXPECT_EQ(about->menuRole(), QAction::AboutRole);
    about->trigger();
    auto* box = window.findChild<AboutDialog*>(QStringLiteral("aboutDialog"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About Quorlin Watermark Pro"));
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("aboutName"))->text(), QStringLiteral("Quorlin Watermark Pro"));
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(), QStringLiteral("Version 0.1.0"));
    const auto names = box->findChildren<QLabel*>(QStringLiteral("library"));
    const auto licences = box->findChildren<QLabel*>(QStringLiteral("licence"));
    const auto libraries = linkedLibraries();
    // Both counts are asserted first, as the loop below indexes all three lists together and
    // expects them in the same order.
    ASSERT_EQ(names.size(), static_cast<qsizetype>(libraries.size()));
    ASSERT_EQ(licences.size(), names.size());
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const auto at = static_cast<qsizetype>(i);
        EXPECT_EQ(names[at]->text().toStdString(), libraries[i].name);
        EXPECT_EQ(licences[at]->text().toStdString(), libraries[i].licence);
    }
    // These must be present; further libraries in the list are allowed.
    for (const char* name : {"Qt 6", "libjpeg-turbo", "libpng", "LibTIFF", "libwebp", "libheif", "GIFLIB", "Little CMS",
                             "libdeflate", "zlib", "cairo", "Pango"}) {
        EXPECT_TRUE(std::ranges::any_of(libraries, [&](const LinkedLibrary& l) { return l.name == name; })) << name;
    }
    box->reject();
    // Waiting runs the event loop, which a deferred deletion needs before the dialog is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<AboutDialog*>() == nullptr; }, waitMs)) << "deleted";
}

}  // namespace
}  // namespace quorlin
