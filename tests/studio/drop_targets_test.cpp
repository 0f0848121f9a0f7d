/*
 * Sends synthetic drag events to a StudioView and its rows and checks what the model takes from
 * them. A table pairs drop places and dragged URLs with the expected folder, logo and destination;
 * further tests follow the highlight as a drag moves about and check that drops are refused during
 * a batch. The fixture supplies a small file tree and a scripted chooser, whose list of requests
 * must stay empty when a drop does the choosing.
 */
#include "studio/drop_targets.hpp"

#include <fstream>
#include <future>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "studio/studio_view.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Upper limit in milliseconds; qWaitFor returns as soon as its condition holds, so a passing run
// seldom comes near it.
constexpr int waitMs = 20000;
// Move is offered along with copy, so the check on the drop action can fail if a target settles
// for a move.
constexpr Qt::DropActions fileManagerActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

QUrl fileUrl(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Drags `urls` onto `target` as a file manager does; drops them there when the target takes them.
// True when the drop was taken.
bool dragAndDrop(QWidget& target, const QList<QUrl>& urls) {
    // The events keep just a pointer to this object. It can live on the stack because sendEvent
    // delivers synchronously, before the function returns.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target.rect().center();
    QDragEnterEvent enter(at, fileManagerActions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    // A refused enter ends the drag here, with no drop event, so false means that the target
    // declined the drag itself.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), fileManagerActions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    EXPECT_TRUE(drop.isAccepted()) << "a drag that was taken is dropped";
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "the file manager must not move the file away";
    return drop.isAccepted();
}

// Gives the tests a fresh file tree: one photo in shoot/day1, one logo, a text file that is no
// image, and an empty Exports folder.
class DropTargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        writePng(temp / "shoot" / "day1" / "a.png", 60, 40, Qt::darkGreen);
        writePng(temp / "logo.png", 40, 20, Qt::white);
        std::ofstream(temp / "notes.txt") << "not an image";
        fs::create_directories(temp / "Exports");
    }

    QWidget& place(StudioView& view, DropPlace where) {
        // Indexed by the numeric value of DropPlace, so the order has to follow that enumeration.
        // The null entry stands for the window, which is the view itself rather than a named
        // child.
        const char* names[] = {nullptr, "folderLocationRow", "logoLocationRow", "destinationLocationRow", "previewArea"};
        const char* name = names[static_cast<int>(where)];
        if (name == nullptr) return view;
        auto* row = view.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(row, nullptr) << name;
        // A missing child has already been recorded as a failure; falling back to the view keeps
        // the returned reference valid so the test can go on.
        return row != nullptr ? *row : view;
    }

    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    TempFolder temp;
};

TEST_F(DropTargetsTest, DropsChooseThroughTheModelLikeTheChoosers) {
    const fs::path folder = temp / "shoot" / "day1";
    // The three optionals are what the model should hold afterwards. If they are all empty, the
    // drop should be refused and the model left without a choice.
    struct Case {
        const char* name;
        DropPlace where;
        QList<QUrl> urls;
        std::optional<fs::path> folder;
        std::optional<fs::path> logo;
        std::optional<fs::path> destination;
    };
    // A dropped photo folder also sets the destination to its parent: shoot/day1 gives shoot. A
    // folder on the Logo row or the preview still becomes the photo folder, while on the Save
    // location row it sets the destination alone. An image counts on the Logo row and the preview,
    // but not on the window or the Photos folder row.
    const Case cases[] = {
        {"folder on the window", DropPlace::window, {fileUrl(folder)}, folder, std::nullopt, temp / "shoot"},
        {"folder with a trailing slash", DropPlace::window, {QUrl(fileUrl(folder).toString() + "/")}, folder,
         std::nullopt, temp / "shoot"},
        {"folder on the Photos folder row", DropPlace::folderRow, {fileUrl(folder)}, folder, std::nullopt, temp / "shoot"},
        {"folder on the Logo row", DropPlace::logoRow, {fileUrl(folder)}, folder, std::nullopt, temp / "shoot"},
        {"folder on the Save location row", DropPlace::destinationRow, {fileUrl(temp / "Exports")}, std::nullopt,
         std::nullopt, temp / "Exports"},
        {"image on the Logo row", DropPlace::logoRow, {fileUrl(temp / "logo.png")}, std::nullopt, temp / "logo.png",
         std::nullopt},
        {"image on the preview", DropPlace::preview, {fileUrl(temp / "logo.png")}, std::nullopt, temp / "logo.png",
         std::nullopt},
        {"folder on the preview", DropPlace::preview, {fileUrl(folder)}, folder, std::nullopt, temp / "shoot"},
        {"text file on the preview", DropPlace::preview, {fileUrl(temp / "notes.txt")}, {}, {}, {}},
        {"image on the window", DropPlace::window, {fileUrl(temp / "logo.png")}, {}, {}, {}},
        {"image on the Photos folder row", DropPlace::folderRow, {fileUrl(temp / "logo.png")}, {}, {}, {}},
        {"text file on the Logo row", DropPlace::logoRow, {fileUrl(temp / "notes.txt")}, {}, {}, {}},
        {"two folders", DropPlace::window, {fileUrl(folder), fileUrl(temp / "Exports")}, {}, {}, {}},
        {"a web address", DropPlace::window, {QUrl(QStringLiteral("https://example.com/photos/"))}, {}, {}, {}},
        {"a folder that is gone", DropPlace::window, {fileUrl(temp / "gone")}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case, so that a choice taken in one row of the table cannot satisfy
        // or spoil the next.
        StudioView view(servicesWith(chooser));
        const bool expectTaken = c.folder || c.logo || c.destination;
        EXPECT_EQ(dragAndDrop(place(view, c.where), c.urls), expectTaken);
        const StudioModel& model = view.model();
        EXPECT_EQ(model.folder(), c.folder);
        EXPECT_EQ(model.logo(), c.logo);
        EXPECT_EQ(model.destination(), c.destination);
        EXPECT_EQ(model.previewLogo().has_value(), c.logo.has_value()) << "the logo's thumbnail, as pickLogo makes it";
        // The preview arrives later, through the event loop, so the test has to keep processing
        // events until it is there.
        if (c.folder) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.preview().has_value(); }, waitMs))
                << "the folder's preview search runs, as for pickFolder";
        }
        EXPECT_TRUE(chooser->requests.empty()) << "no chooser opens";
    }
}

TEST_F(DropTargetsTest, TheRowThatADropWouldFillIsMarkedWhileTheDragIsOver) {
    StudioView view(servicesWith(chooser));
    QWidget& folderRow = place(view, DropPlace::folderRow);
    QWidget& logoRow = place(view, DropPlace::logoRow);
    QMimeData folder;
    folder.setUrls({fileUrl(temp / "shoot")});
    QDragEnterEvent overWindow(QPoint(5, 5), fileManagerActions, &folder, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &overWindow);
    EXPECT_TRUE(folderRow.property("dropTarget").toBool()) << "a folder over the window goes to the Photos folder row";

    QMimeData image;
    image.setUrls({fileUrl(temp / "logo.png")});
    QDragLeaveEvent leave;
    // The drag leaves the window before it enters the Logo row, so the Photos folder mark has to
    // be gone by the time the Logo row has its own.
    QCoreApplication::sendEvent(&view, &leave);
    QDragEnterEvent overLogo(QPoint(5, 5), fileManagerActions, &image, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&logoRow, &overLogo);
    EXPECT_FALSE(folderRow.property("dropTarget").toBool());
    EXPECT_TRUE(logoRow.property("dropTarget").toBool());
    QCoreApplication::sendEvent(&logoRow, &leave);
    EXPECT_FALSE(logoRow.property("dropTarget").toBool());

    // An image over the preview marks the preview, where it would show.
    QWidget& preview = place(view, DropPlace::preview);
    QDragEnterEvent overPreview(QPoint(5, 5), fileManagerActions, &image, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&preview, &overPreview);
    EXPECT_TRUE(overPreview.isAccepted());
    EXPECT_TRUE(preview.property("dropTarget").toBool());
    EXPECT_FALSE(logoRow.property("dropTarget").toBool());
    QCoreApplication::sendEvent(&preview, &leave);
    EXPECT_FALSE(preview.property("dropTarget").toBool());
}

TEST_F(DropTargetsTest, NothingIsTakenWhileABatchRuns) {
    std::promise<void> release;
    // A shared_future can be copied, and with it the lambda that captures it; a plain std::future
    // would make the lambda move-only.
    std::shared_future<void> released = release.get_future().share();
    StudioView view(servicesWith(chooser, nullptr, [released](auto&&...) -> std::expected<BatchResult, BatchError> {
        // Holds the batch open until the promise is fulfilled, so the drops below are certain to
        // come while it is still running.
        released.wait();
        return BatchResult{"/tmp/out", 1, 1, std::nullopt};
    }));
    view.model().useFolder(temp / "shoot" / "day1");
    view.model().useLogo(temp / "logo.png");
    view.model().start();
    ASSERT_TRUE(view.model().working());
    // Both drops are of kinds that an idle view takes, as the table above shows, so a refusal here
    // comes from the running batch.
    EXPECT_FALSE(dragAndDrop(view, {fileUrl(temp / "shoot")}));
    EXPECT_FALSE(dragAndDrop(place(view, DropPlace::logoRow), {fileUrl(temp / "logo.png")}));
    EXPECT_EQ(view.model().folder(), temp / "shoot" / "day1");
    // Has to come before the wait: the batch cannot end while it is blocked on the promise, and
    // the wait would run into its time limit.
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, waitMs));
}

}  // namespace
}  // namespace quorlin
