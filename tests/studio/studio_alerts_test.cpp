/*
 * Tests the dialogs and the status text shown when a batch fails or when no file manager opens the
 * exports folder. The batch is replaced by a runner that returns a set error at once, so a test
 * starts the view's model, waits in the Qt event loop and finds the resulting widgets by object
 * name. Layout checks compare font metrics with widget sizes, so the widgets have to be shown
 * before they are measured. The copying checks go through the clipboard, which the whole
 * application shares.
 */
#include "studio/studio_alerts.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <gtest/gtest.h>

#include "studio/alert_dialog.hpp"
#include "studio/studio_view.hpp"
#include "studio/text_label.hpp"
#include "studio/wrapped_text.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Upper bound for QTest::qWaitFor, which processes events and returns as soon as its condition
// holds, so the full time passes only when a wait fails.
constexpr int waitMs = 20000;

BatchRunner failingWith(BatchError error) {
    // The error is held by value and copied into each result, so the runner can be called after
    // this function has returned, and more than once. It ignores its arguments and reports no
    // progress.
    return [error](auto&&...) -> std::expected<BatchResult, BatchError> { return std::unexpected(error); };
}

class StudioAlertsTest : public ::testing::Test {
protected:
    // Runs before each test body, because widgets and the clipboard need a QApplication to exist.
    void SetUp() override { application(); }

    // A view whose three locations are chosen and whose batch ends with `error`.
    std::unique_ptr<StudioView> viewFailingWith(BatchError error) {
        auto view = std::make_unique<StudioView>(servicesWith(chooser, nullptr, failingWith(std::move(error))));
        // These paths are set but not created here; the runner fails without reading them.
        view->model().useFolder(temp / "Desert trip");
        view->model().useLogo(temp / "brand.png");
        view->model().useOutput(temp / "Exports");
        return view;
    }

    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    TempFolder temp;
};

TEST_F(StudioAlertsTest, SubjectNamesTheLogoOrFolderWhenTheTextDoesNot) {
    struct Case {
        std::string_view message;
        const char* subject;
    };
    // A known text counts when it is the whole message or is followed by a reason in brackets:
    // "Unreadable image (No such file or directory)" names the logo, while "Unreadable image, or
    // not" names nothing.
    const Case cases[] = {
        {failure_text::unreadableImage, "Logo image: brand.png"},
        {"Unreadable image (No such file or directory)", "Logo image: brand.png"},
        {"Unreadable image, or not", ""},
        {failure_text::multiFrame, "Logo image: brand.png"},
        {failure_text::logoTransparent, "Logo image: brand.png"},
        {batch_text::noSupportedPhotos, "Photos folder: Desert trip"},
        {batch_text::cannotReadFolder, "Photos folder: Desert trip"},
        {batch_text::outputInsideFolder, "Save location: Exports"},
        {"Permission denied: /x/QC_report.csv", ""},
        {failure_text::previewWriteFailed, ""},
    };
    StudioModel model(servicesWith(chooser));
    model.useFolder(temp / "Desert trip");
    model.useLogo(temp / "brand.png");
    model.useOutput(temp / "Exports");
    // Has no locations set, so even a message about the logo or a folder must give an empty
    // subject.
    StudioModel empty(servicesWith(chooser));
    for (const Case& c : cases) {
        // A string_view need not end in a null character, so its length is passed along.
        const QString message = QString::fromUtf8(c.message.data(), static_cast<qsizetype>(c.message.size()));
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(errorSubject(message, model), QString::fromUtf8(c.subject));
        EXPECT_EQ(errorSubject(message, empty), QString()) << "nothing to name";
    }
}

TEST_F(StudioAlertsTest, ErrorAlertIsWideTextOnlyAndNamesTheLogo) {
    auto view = viewFailingWith({Failure(failure_text::unreadableImage)});
    view->show();
    view->model().start();
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up again on each poll, since the alert may not exist yet when the wait
            // begins.
            alert = view->findChild<AlertDialog*>(QStringLiteral("errorAlert"));
            return alert != nullptr && alert->isVisible();
        },
        waitMs));
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Quorlin Watermark Pro"));
    EXPECT_EQ(alert->text(), QStringLiteral("Unreadable image"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Logo image: brand.png"));
    EXPECT_GE(alert->width(), alert->fontMetrics().horizontalAdvance(alert->windowTitle()) + 240)
        << "a title bar wide enough for the title beside the window buttons";
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_TRUE(alert->buttons().front()->icon().isNull());
    EXPECT_EQ(alert->buttonRole(alert->buttons().front()), QDialogButtonBox::RejectRole);
    // The button must also dismiss the model's error, not merely close the window.
    alert->buttons().front()->click();
    EXPECT_FALSE(view->model().error().has_value());
}

// Every line of `text` lies within the block's width, every line is inside its height (nothing
// scrolls away), and the whole text is there to select and copy.
void expectShownWhole(WrappedText& text, const QString& expected, bool wrapped) {
    SCOPED_TRACE(expected.left(40).toStdString());
    EXPECT_EQ(text.text(), expected);
    EXPECT_TRUE(text.isVisible());
    EXPECT_LE(text.document()->idealWidth(), text.viewport()->width()) << "no line is cut at the right";
    EXPECT_LE(text.document()->size().height(), text.viewport()->height()) << "no line is cut at the bottom";
    EXPECT_FALSE(text.verticalScrollBar()->isVisible());
    int lines = 0;
    // One block can wrap into several lines, so the line counts of the blocks' layouts are summed.
    // Counting blocks would give 1 for a path wrapped over three lines.
    for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next()) {
        lines += block.layout()->lineCount();
    }
    EXPECT_EQ(lines > 1, wrapped);
    // Visual wrapping adds no characters to a copy, so a break inserted into the text to force a
    // new line would make the clipboard differ.
    text.selectAll();
    text.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), expected) << "selected and copied exactly";
}

TEST_F(StudioAlertsTest, AlertWrapsALongMessageAndALongPathWholeOnTheScreen) {
    // A path of ordinary folder names, and one with a name far wider than any alert.
    const QString folders = QStringLiteral("/home/photographer/Client_Deliveries/2026/Wedding of Anna and Ben/"
                                           "Ceremony and reception/Selected for the album/Exports for print");
    const QString unbroken = QStringLiteral("/srv/") + QString(160, QLatin1Char('x')) + QStringLiteral("/QC_report.csv");
    struct Case {
        QString message;
        QString detail;
    };
    // The first and last cases hold runs of 120 and 160 equal letters, which fit only if a line
    // may break inside a word.
    const Case cases[] = {
        {QString::fromUtf8(failure_text::only8Bit.data(), static_cast<qsizetype>(failure_text::only8Bit.size())),
         QStringLiteral("Logo image: ") + QString(120, QLatin1Char('L')) + QStringLiteral(".png")},
        {QStringLiteral("Permission denied: ") + folders + QStringLiteral("/QC_report.csv"), folders},
        {QStringLiteral("Read-only file system: ") + unbroken, unbroken},
    };
    QWidget window;
    window.resize(800, 500);
    window.show();
    const QRect screen = window.screen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.left(40).toStdString());
        AlertDialog* alert = openErrorAlert(window, c.message, c.detail);
        // Sizes are read only once the window is exposed, as geometry before that may not be
        // final.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
        EXPECT_LE(alert->width(), screen.width()) << "the alert fits on the screen";
        EXPECT_LE(alert->height(), screen.height());
        auto* message = alert->findChild<WrappedText*>(QStringLiteral("alertMessage"));
        auto* detail = alert->findChild<WrappedText*>(QStringLiteral("alertDetail"));
        ASSERT_NE(message, nullptr);
        ASSERT_NE(detail, nullptr);
        // A message narrower than 600 pixels in its own font must stay on one line, and a wider
        // one must wrap. The details are expected to wrap in each case.
        const bool messageFits = message->fontMetrics().horizontalAdvance(c.message) < 600;
        expectShownWhole(*message, c.message, !messageFits);
        expectShownWhole(*detail, c.detail, true);
        for (QWidget* part : {static_cast<QWidget*>(message), static_cast<QWidget*>(detail)}) {
            // mapTo gives the part's corner in the alert's coordinates, whatever widgets lie
            // between the two.
            EXPECT_TRUE(alert->rect().contains(QRect(part->mapTo(alert, QPoint(0, 0)), part->size())))
                << "inside the alert";
        }
        // Closed before the next case, so that the alerts do not pile up over the window.
        alert->reject();
    }
}

TEST_F(StudioAlertsTest, LongStatusEndsInAnEllipsisAndKeepsItsWholeText) {
    const std::string longText = "Permission denied: " + std::string(300, 'x') + "/QC_report.csv";
    auto view = viewFailingWith({FileSystemError{longText}});
    view->resize(1000, 700);
    view->show();
    view->model().start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->model().working(); }, waitMs));
    auto* status = view->findChild<TextLabel*>(QStringLiteral("statusLabel"));
    ASSERT_NE(status, nullptr);
    // text() still returns the whole message, while shownText() returns the form shortened to the
    // label's width.
    EXPECT_EQ(status->text(), QString::fromStdString(longText));
    EXPECT_TRUE(status->shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(status->shownText().startsWith(QStringLiteral("Permission denied: xxx")));
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->shownText()), status->width());
    // The failure can also open an alert over the view, so it is closed before the view is
    // destroyed.
    if (auto* alert = view->findChild<AlertDialog*>(QStringLiteral("errorAlert"))) alert->reject();
}

TEST_F(StudioAlertsTest, ShowExportsSaysWhereTheFolderIsWhenNoFileManagerOpensIt) {
    QWidget window;
    const fs::path folder = temp / "Desert trip-Watermarked-20261216T225500Z-a1b2c3";
    std::optional<fs::path> opened;
    // The comma expression stores the path and then yields true, which tells showExports that the
    // folder was opened, so it returns no dialog.
    EXPECT_EQ(showExports(window, folder, [&](const fs::path& f) { return opened = f, true; }), nullptr);
    EXPECT_EQ(opened, folder);

    // An opener that returns false takes the other path: the dialog now has to give the folder's
    // location itself.
    AlertDialog* box = showExports(window, folder, [](const fs::path&) { return false; });
    ASSERT_NE(box, nullptr);
    const QString path = QString::fromStdString(folder.string());
    EXPECT_EQ(box->informativeText(), path);
    auto* shown = box->findChild<WrappedText*>(QStringLiteral("alertDetail"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), path) << "shown whole";
    EXPECT_GE(shown->width(), shown->fontMetrics().horizontalAdvance(path)) << "on one line, never cut";
    EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse) << "the path can be selected";
    // Stays null if no button carries the expected text, and the assertion after the loop then
    // ends the test before the click.
    QPushButton* copy = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        EXPECT_TRUE(button->icon().isNull());
        if (button->text() == QStringLiteral("Copy Path")) copy = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), path);
}

}  // namespace
}  // namespace quorlin
