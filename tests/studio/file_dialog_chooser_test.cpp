/*
 * Drives the real file dialog that FileDialogChooser opens and checks where it starts, how large
 * it is, what it lists and what it returns. Because the dialog is modal, choosing blocks the
 * caller, so a timer started beforehand finds the dialog from inside its event loop and runs the
 * test's answer on it. The remaining helpers type a name into the dialog and read its file list.
 * The last test goes through StudioModel to see what becomes of a chosen file that is no image.
 */
#include "studio/file_dialog_chooser.hpp"

#include <fstream>
#include <functional>
#include <map>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int waitMs = 20000;

QString qtPath(const fs::path& path) { return QString::fromStdString(path.string()); }

// Types `name` into the dialog's file name field and presses its accept button.
void typeAndAccept(QFileDialog& dialog, const QString& name) {
    // This is the object name Qt gives the field in its own dialog, so the helper depends on the
    // Qt dialog being used rather than a desktop one.
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(name);
    QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);  // QFileDialog::accept is protected
}

// Runs `answer` on the file dialog once it is up (the chooser runs it modally), then lets the
// chooser return.
std::optional<fs::path> chooseAnswering(FileDialogChooser& chooser, bool directory,
                                        const std::function<void(QFileDialog&)>& answer) {
    // Lives on the heap and deletes itself once it has answered; deleteLater is needed because
    // that happens inside its own timeout handler.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // The dialog may not be up yet; returning leaves the timer running, and it looks again 10
        // ms later.
        if (dialog == nullptr || !dialog->isVisible()) return;
        // Stopped before the answer runs, since an answer may process events while it waits, and
        // another tick would then answer the same dialog twice.
        poll->stop();
        answer(*dialog);
        // An answer that merely inspects the dialog leaves it open; rejecting it ends the modal
        // loop, without which choose would not return.
        if (dialog->isVisible()) dialog->reject();
        poll->deleteLater();
    });
    poll->start();
    return chooser.choose(directory, QStringLiteral("Choose."));
}

// The entries the dialog's file list shows for its current folder, once loaded, by name.
std::map<QString, QModelIndex> listed(QFileDialog& dialog) {
    auto* details = dialog.findChild<QTreeView*>();
    if (details == nullptr) return {};
    QAbstractItemModel* model = details->model();
    // The folder is read in the background, so rows appear some time after the dialog does. A
    // folder with nothing to show runs into the time limit and gives an empty map.
    if (!QTest::qWaitFor([&] { return model->rowCount(details->rootIndex()) > 0; }, waitMs)) return {};
    // The first row does not mean that the list is complete; this short pause lets further rows
    // arrive.
    QTest::qWait(50);
    std::map<QString, QModelIndex> entries;
    for (int row = 0; row < model->rowCount(details->rootIndex()); ++row) {
        // A plain QModelIndex is valid just until the model changes, so callers should use the
        // entries at once and not keep them.
        const QModelIndex index = model->index(row, 0, details->rootIndex());
        entries[index.data().toString()] = index;
    }
    return entries;
}

class FileDialogChooserTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }
    TempFolder temp;
};

TEST_F(FileDialogChooserTest, StartsAtHomeThenInTheFolderChosenLast) {
    fs::create_directories(temp / "shoot" / "day1");
    writePng(temp / "logos" / "mark.png", 40, 20, Qt::white);
    FileDialogChooser chooser;

    QString startedIn;
    auto chooseAt = [&](bool directory, const fs::path& answer) {
        return chooseAnswering(chooser, directory, [&](QFileDialog& dialog) {
            // Read before the answer is typed, so it is the folder the dialog opened in and not
            // one that the answer led to.
            startedIn = dialog.directory().absolutePath();
            typeAndAccept(dialog, qtPath(answer));
        });
    };
    EXPECT_EQ(chooseAt(true, temp / "shoot" / "day1"), temp / "shoot" / "day1");
    EXPECT_EQ(startedIn, QDir::homePath());
    EXPECT_EQ(chooseAt(false, temp / "logos" / "mark.png"), temp / "logos" / "mark.png");
    EXPECT_EQ(startedIn, qtPath(temp / "shoot" / "day1")) << "the folder chosen last";
    EXPECT_EQ(chooseAt(true, temp / "shoot"), temp / "shoot");
    EXPECT_EQ(startedIn, qtPath(temp / "logos")) << "the folder of the file chosen last";

    // The folder accepted last was shoot, so deleting it removes the very place the chooser would
    // start in. The next answer accepts nothing.
    fs::remove_all(temp / "shoot");
    chooseAnswering(chooser, true, [&](QFileDialog& dialog) { startedIn = dialog.directory().absolutePath(); });
    EXPECT_EQ(startedIn, QDir::homePath()) << "a folder that is gone falls back to home";
}

TEST_F(FileDialogChooserTest, QtDialogIsRoomyWithReadableColumns) {
    FileDialogChooser chooser;
    for (const bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "folder" : "logo");
        chooseAnswering(chooser, directory, [&](QFileDialog& dialog) {
            // Roomy, yet within the screen (the offscreen test screen is 800 x 600).
            const QSize screen = dialog.screen()->availableGeometry().size();
            // On an 800 x 600 screen the limits are min(760, 640) = 640 wide and min(480, 480) =
            // 480 high.
            EXPECT_GE(dialog.width(), std::min(760, screen.width() * 8 / 10));
            EXPECT_GE(dialog.height(), std::min(480, screen.height() * 8 / 10));
            EXPECT_LE(dialog.width(), screen.width());
            auto* details = dialog.findChild<QTreeView*>();
            ASSERT_NE(details, nullptr);
            EXPECT_TRUE(details->isVisible()) << "the detail view, with its columns";
            const QHeaderView* header = details->header();
            const QFontMetrics metrics(details->font());
            // Columns 0 and 3 of Qt's file model are the name and the modification date; the
            // sample texts are measured in the view's own font.
            EXPECT_GE(header->sectionSize(0), metrics.horizontalAdvance(QStringLiteral("IMG_20260101_120000.jpg")));
            EXPECT_GE(header->sectionSize(3), metrics.horizontalAdvance(QStringLiteral("28/12/2026 23:58")));
        });
    }
}

TEST_F(FileDialogChooserTest, LogoChooserListsImagesAndPreviewsTheOneUnderTheCursor) {
    writePng(temp / "a.png", 300, 100, QColor(200, 40, 40));
    // The mixed-case extensions check that the image filter ignores case.
    writePng(temp / "B.PNG", 10, 10, Qt::blue);
    fs::copy_file(temp / "B.PNG", temp / "C.Jpeg");
    std::ofstream(temp / "notes.txt") << "not an image";
    FileDialogChooser chooser;

    chooseAnswering(chooser, false, [&](QFileDialog& dialog) {
        dialog.setDirectory(qtPath(temp.path()));
        const auto entries = listed(dialog);
        QStringList names;
        for (const auto& entry : entries) names << entry.first;
        // The map sorts by character code, which puts capitals before small letters, so "a.png"
        // comes last.
        EXPECT_EQ(names, (QStringList{"B.PNG", "C.Jpeg", "a.png"}));
        auto* preview = dialog.findChild<QLabel*>(QStringLiteral("imagePreview"));
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->isVisible());
        EXPECT_TRUE(preview->pixmap().isNull());
        ASSERT_TRUE(entries.contains(QStringLiteral("a.png")));
        dialog.findChild<QTreeView*>()->setCurrentIndex(entries.at(QStringLiteral("a.png")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->pixmap().isNull(); }, waitMs));
        const QImage shown = preview->pixmap().toImage();
        // The source is 300 x 100, a ratio of 3; the tolerance allows for whole-pixel rounding, as
        // 200 x 67 gives 2.985.
        EXPECT_NEAR(static_cast<double>(shown.width()) / shown.height(), 3.0, 0.05) << "aspect ratio kept";
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(200, 40, 40));
    });
}

// A name typed by hand is returned whatever it names; the model then treats a file that is not an
// image as an unreadable logo.
TEST_F(FileDialogChooserTest, TypedNameThatIsNoImageBecomesAnUnreadableLogo) {
    std::ofstream(temp / "notes.txt") << "not an image";
    auto chooser = std::make_shared<FileDialogChooser>();
    StudioModel model(servicesWith(chooser));
    auto* poll = new QTimer;
    poll->setInterval(10);
    // Polls by itself instead of using chooseAnswering, because here the model calls the chooser,
    // from pickLogo.
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        poll->stop();
        // The typed name is relative, so the dialog has to be in the test folder before it is
        // accepted.
        dialog->setDirectory(qtPath(temp.path()));
        typeAndAccept(*dialog, QStringLiteral("notes.txt"));
        poll->deleteLater();
    });
    poll->start();
    model.pickLogo();
    // The path is kept as the logo even though no thumbnail could be made from it.
    EXPECT_EQ(model.logo(), temp / "notes.txt");
    EXPECT_FALSE(model.previewLogo().has_value());
}

}  // namespace
}  // namespace quorlin
