#include "studio/studio_alerts.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "studio/studio_view.hpp"
#include "studio/text_label.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int waitMs = 20000;

BatchRunner failingWith(BatchError error) {
    return [error](auto&&...) -> std::expected<BatchResult, BatchError> { return std::unexpected(error); };
}

class StudioAlertsTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // A view whose three locations are chosen and whose batch ends with `error`.
    std::unique_ptr<StudioView> viewFailingWith(BatchError error) {
        auto view = std::make_unique<StudioView>(servicesWith(chooser, nullptr, failingWith(std::move(error))));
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
    const Case cases[] = {
        {failure_text::unreadableImage, "Logo image: brand.png"},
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
    StudioModel empty(servicesWith(chooser));
    for (const Case& c : cases) {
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
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alert = view->findChild<QMessageBox*>(QStringLiteral("errorAlert"));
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
    EXPECT_EQ(alert->buttonRole(alert->buttons().front()), QMessageBox::RejectRole);
    alert->buttons().front()->click();
    EXPECT_FALSE(view->model().error().has_value());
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
    EXPECT_EQ(status->text(), QString::fromStdString(longText));
    EXPECT_TRUE(status->shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(status->shownText().startsWith(QStringLiteral("Permission denied: xxx")));
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->shownText()), status->width());
    if (auto* alert = view->findChild<QMessageBox*>(QStringLiteral("errorAlert"))) alert->reject();
}

TEST_F(StudioAlertsTest, ShowExportsSaysWhereTheFolderIsWhenNoFileManagerOpensIt) {
    QWidget window;
    const fs::path folder = temp / "Desert trip-Watermarked-20261216T225500Z-a1b2c3";
    std::optional<fs::path> opened;
    EXPECT_EQ(showExports(window, folder, [&](const fs::path& f) { return opened = f, true; }), nullptr);
    EXPECT_EQ(opened, folder);

    QMessageBox* box = showExports(window, folder, [](const fs::path&) { return false; });
    ASSERT_NE(box, nullptr);
    const QString path = QString::fromStdString(folder.string());
    EXPECT_EQ(box->informativeText(), path);
    auto* shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), path) << "shown whole";
    EXPECT_GE(shown->minimumWidth(), shown->fontMetrics().horizontalAdvance(path)) << "never cut";
    EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse) << "the path can be selected";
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
