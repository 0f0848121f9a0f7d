#include "studio/studio_application.hpp"

#include <QFileDialog>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "studio/studio_view.hpp"
#include "studio/studio_window.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int waitMs = 20000;

// Answers the next file dialog that opens (Qt's own: offscreen has no desktop chooser) with
// `location`, as a user who goes into the folder or types the file's name and presses Open would.
void answerNextFileDialog(const fs::path& location) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, location] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        // A folder is chosen by going into it (the dialog then holds it as its selection), as
        // typing its name races with the dialog reading the folder above on a thread of its own;
        // a file is typed. Asked again until the dialog holds it.
        const QString wanted = QString::fromStdString(location.string());
        if (fs::is_directory(location)) {
            dialog->setDirectory(wanted);
        } else {
            dialog->selectFile(wanted);
        }
        if (dialog->selectedFiles().value(0) != wanted) return;
        poll->stop();
        poll->deleteLater();
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as its Open button does
    });
    poll->start();
}

// The session, in a test program of its own whose home folder is a fresh one (see below): the
// application set up as the studio's main sets it up, the three locations chosen in Qt's own file
// dialog, a batch run, the window closed.
TEST(NoSettingsSession, ChoosesRunsABatchAndCloses) {
    if (qgetenv("QUORLIN_SESSION_UNDER_TEST").isEmpty()) GTEST_SKIP() << "started by NoSettings with a home of its own";
    setUpStudioApplication(application());
    TempFolder temp;  // under the temporary folder, outside the home folder
    writePng(temp / "photos" / "a.png", 320, 240, Qt::darkCyan);
    writePng(temp / "logo.png", 60, 30, QColor(255, 255, 255, 200));
    fs::create_directories(temp / "Exports");

    QPointer<StudioWindow> window = new StudioWindow(qtEnvironment->background());
    window->show();
    StudioView& view = window->view();
    const std::pair<const char*, fs::path> choices[] = {{"folderLocationBrowse", temp / "photos"},
                                                        {"logoLocationBrowse", temp / "logo.png"},
                                                        {"destinationLocationBrowse", temp / "Exports"}};
    for (const auto& [button, location] : choices) {
        answerNextFileDialog(location);
        view.findChild<QPushButton*>(QString::fromLatin1(button))->click();
    }
    StudioModel& model = view.model();
    EXPECT_EQ(model.folder(), temp / "photos");
    EXPECT_EQ(model.logo(), temp / "logo.png");
    EXPECT_EQ(model.destination(), temp / "Exports");
    ASSERT_TRUE(model.ready());
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
    EXPECT_EQ(model.status(), QStringLiteral("Exported 1 of 1 photos."));
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, waitMs));
}

// The studio keeps no preferences: Qt's own file dialog would keep its history, last folder and
// layout in ~/.config/QtProject.conf. A whole session, with HOME and XDG_CONFIG_HOME pointing into
// an empty folder, leaves that folder empty.
TEST(NoSettings, AWholeSessionWritesNothingUnderHome) {
    TempFolder home;
    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / ".config").string()));
    // Caches and data go to their places under HOME too.
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("QUORLIN_SESSION_UNDER_TEST"), QStringLiteral("1"));
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=NoSettingsSession.*")});
    ASSERT_TRUE(session.waitForFinished(120000));
    const std::string output = session.readAll().toStdString();
    ASSERT_EQ(session.exitCode(), 0) << output;
    ASSERT_NE(output.find("[       OK ] NoSettingsSession.ChoosesRunsABatchAndCloses"), std::string::npos) << output;

    std::string written;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) written += entry.path().string() + "\n";
    EXPECT_EQ(written, "") << "nothing is kept between runs";
}

}  // namespace
}  // namespace quorlin
