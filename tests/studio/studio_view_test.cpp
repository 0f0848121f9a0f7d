/*
 * Drives a StudioView, alone or inside a StudioWindow, through its real widgets, found by object
 * name, and compares what they show with the model. Browse clicks are answered from a scripted
 * queue that must be filled before the click. Batches come from a runner that blocks on a promise,
 * so a test can look at the working state for as long as it likes and then let the batch end.
 * Previews and batch results arrive through the event loop, so tests wait for them with
 * QTest::qWaitFor before reading the widgets.
 */
#include "studio/studio_view.hpp"

#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "studio/alert_dialog.hpp"
#include "studio/studio_window.hpp"
#include "studio/text_label.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The upper limit of a wait, not its length: qWaitFor returns as soon as its condition holds, so a
// passing test does not spend these 20 seconds.
constexpr int waitMs = 20000;

// Searches the whole tree below the view, and by type as well as name: a widget of another class
// under the same name counts as missing. ASSERT_NE cannot stand here, since it returns void from
// the function it is in, so the failure is recorded with the name that was sought.
template <class T>
T* child(QWidget& view, const char* name) {
    T* found = view.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The full text of a location row, not the shortened form that a narrow label paints.
QString location(QWidget& view, const char* name) { return child<TextLabel>(view, name)->text(); }

// A batch that holds until released and then returns the given outcome.
struct HeldBatch {
    // Can be set once per HeldBatch; a second set_value throws std::future_error.
    std::promise<void> release;
    // Initialised from `release`, so it must stay declared after it. Being shared, it can be
    // waited on by more than one call of the runner and stays ready once released.
    std::shared_future<void> released = release.get_future().share();
    // Change it before `release` is set: the runner reads it after its wait, and set_value makes
    // the earlier write visible to the waiting thread. The default counts, 2 and 2, come back in
    // the status text as "Exported 2 of 2 photos."
    std::expected<BatchResult, BatchError> outcome = BatchResult{"/tmp/out/photos-Watermarked-1", 2, 2, std::nullopt};

    // The returned runner keeps a pointer to this object, which must therefore outlive the batch.
    // It takes its arguments without looking at them, the stop token included, so a stop request
    // does not end the wait; setting `release` does.
    BatchRunner runner() {
        return [this](auto&&...) -> std::expected<BatchResult, BatchError> {
            released.wait();
            return outcome;
        };
    }
};

class StudioViewTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // Queues the answers in the order of the clicks below, because the chooser hands them out
    // first in, first out; swapping two lines would give a row the wrong path. The paths need not
    // exist for Process batch to become enabled, so many tests write no files.
    void chooseAll(StudioView& view) {
        chooser->answer(temp / "photos");
        chooser->answer(temp / "logo.png");
        chooser->answer(temp / "Exports");
        child<QPushButton>(view, "folderLocationBrowse")->click();
        child<QPushButton>(view, "logoLocationBrowse")->click();
        child<QPushButton>(view, "destinationLocationBrowse")->click();
    }

    // Shared with the services of the view, so a test can go on adding answers and reading the
    // requests after the view has been built.
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    TempFolder temp;
};

TEST_F(StudioViewTest, NewWindowShowsTheInitialState) {
    StudioView view(servicesWith(chooser));
    // isVisible() is false for any child of a window that is not shown, so without this the checks
    // for hidden widgets would pass whatever the view did.
    view.show();
    ASSERT_TRUE(view.sample().has_value()) << "the desert sample photo decodes";
    EXPECT_EQ(child<QLabel>(view, "previewCaption")->text(), QStringLiteral("Sample photo"));
    const QString choose = QString::fromUtf8("Choose…");
    EXPECT_EQ(location(view, "folderLocation"), choose);
    EXPECT_EQ(location(view, "logoLocation"), choose);
    EXPECT_EQ(location(view, "destinationLocation"), choose);
    EXPECT_EQ(child<QComboBox>(view, "positionPicker")->currentText(), QStringLiteral("Bottom right"));
    EXPECT_EQ(child<QLabel>(view, "widthValue")->text(), QStringLiteral("14%"));
    EXPECT_EQ(child<QLabel>(view, "opacityValue")->text(), QStringLiteral("100%"));
    EXPECT_FALSE(child<QProgressBar>(view, "progressBar")->isVisible());
    EXPECT_FALSE(child<QPushButton>(view, "showExportsButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>(view, "stopButton")->isVisible());
    auto* process = child<QPushButton>(view, "processButton");
    EXPECT_TRUE(process->isVisible());
    EXPECT_FALSE(process->isEnabled());
    EXPECT_EQ(process->text(), QStringLiteral("Process batch"));
    EXPECT_EQ(child<QLabel>(view, "statusLabel")->text(),
              QString::fromUtf8("Choose a photos folder and a logo to get started."));
}

TEST_F(StudioViewTest, SlidersAndPickerWriteTheSettings) {
    StudioView view(servicesWith(chooser));
    auto* width = child<QSlider>(view, "widthSlider");
    auto* opacity = child<QSlider>(view, "opacitySlider");
    EXPECT_EQ(width->minimum(), 3);
    EXPECT_EQ(width->maximum(), 35);
    EXPECT_EQ(opacity->minimum(), 10);
    EXPECT_EQ(opacity->maximum(), 100);
    for (QSlider* slider : {width, opacity}) {
        EXPECT_EQ(slider->singleStep(), 1);
        EXPECT_EQ(slider->pageStep(), 5) << "PageUp and PageDown";
    }
    EXPECT_EQ(width->accessibleName(), QStringLiteral("Width"));
    EXPECT_EQ(opacity->accessibleName(), QStringLiteral("Opacity"));

    struct Case {
        int width;
        int opacity;
        const char* widthText;
        const char* opacityText;
    };
    // Out-of-range requests stop at the ends of the ranges.
    const Case cases[] = {{3, 10, "3%", "10%"}, {35, 100, "35%", "100%"}, {1, 5, "3%", "10%"}, {40, 150, "35%", "100%"},
                          {20, 55, "20%", "55%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widthText);
        width->setValue(c.width);
        opacity->setValue(c.opacity);
        EXPECT_EQ(child<QLabel>(view, "widthValue")->text(), QString::fromLatin1(c.widthText));
        EXPECT_EQ(child<QLabel>(view, "opacityValue")->text(), QString::fromLatin1(c.opacityText));
        // Compared with the slider's own value rather than with the case, because the case may lie
        // outside the range: a request for 40 must store 35, the value the slider stopped at.
        EXPECT_EQ(view.model().settings().size, width->value());
        EXPECT_EQ(view.model().settings().opacity, opacity->value());
    }
    // The last case left the width at 20, and the expected values build on it: one step gives 21,
    // PageUp 26, two PageDowns 16 and the right arrow 17. A new last case would shift them all.
    width->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(view.model().settings().size, 21);
    QTest::keyClick(width, Qt::Key_PageUp);
    EXPECT_EQ(view.model().settings().size, 26);
    QTest::keyClick(width, Qt::Key_PageDown);
    QTest::keyClick(width, Qt::Key_PageDown);
    EXPECT_EQ(view.model().settings().size, 16);
    QTest::keyClick(width, Qt::Key_Right);
    EXPECT_EQ(view.model().settings().size, 17) << "the arrow keys still move by 1";

    auto* picker = child<QComboBox>(view, "positionPicker");
    ASSERT_EQ(picker->count(), 5);
    const char* labels[] = {"Top left", "Top right", "Bottom left", "Bottom right", "Center"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(labels[i]);
        EXPECT_EQ(picker->itemText(i), QString::fromLatin1(labels[i]));
        picker->setCurrentIndex(i);
        // The picker's index is used as the index into allPositions, so the rows and that array
        // must keep the same order.
        EXPECT_EQ(view.model().settings().position, allPositions[static_cast<std::size_t>(i)]);
    }
    // The model's settings flow back into the controls.
    view.model().setSettings({Position::topRight, 9, 40});
    // Each new value differs from what the control showed before (Center, 17 and 55%), so a
    // control that ignored the model would be noticed.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Top right"));
    EXPECT_EQ(width->value(), 9);
    EXPECT_EQ(child<QLabel>(view, "opacityValue")->text(), QStringLiteral("40%"));
}

TEST_F(StudioViewTest, BrowseButtonsCarryAccessibilityLabelsAndShowLastPathComponents) {
    StudioView view(servicesWith(chooser));
    EXPECT_EQ(child<QPushButton>(view, "folderLocationBrowse")->accessibleName(), QStringLiteral("Browse photos folder"));
    EXPECT_EQ(child<QPushButton>(view, "logoLocationBrowse")->accessibleName(), QStringLiteral("Browse logo image"));
    EXPECT_EQ(child<QPushButton>(view, "destinationLocationBrowse")->accessibleName(),
              QStringLiteral("Browse save location"));
    // Whole paths go in and last components are expected back, so the rows show "photos" and not
    // the temporary folder in front of it.
    chooseAll(view);
    EXPECT_EQ(location(view, "folderLocation"), QStringLiteral("photos"));
    EXPECT_EQ(location(view, "logoLocation"), QStringLiteral("logo.png"));
    EXPECT_EQ(location(view, "destinationLocation"), QStringLiteral("Exports"));
    EXPECT_TRUE(child<QPushButton>(view, "processButton")->isEnabled());
}

TEST_F(StudioViewTest, LongLocationNameLosesItsMiddleAndKeepsItsWholeText) {
    StudioView view(servicesWith(chooser));
    view.show();
    // 6 + 300 + 10 = 316 characters, more than common file systems accept in one name. The path is
    // handed to the chooser and no file is created from it.
    const QString name = QStringLiteral("Brand-") + QString(300, QLatin1Char('x')) + QStringLiteral("-final.png");
    chooser->answer(temp / name.toStdString());
    child<QPushButton>(view, "logoLocationBrowse")->click();
    auto* logo = child<TextLabel>(view, "logoLocation");
    EXPECT_EQ(logo->text(), name);
    const QString shown = logo->shownText();
    // The x after "Brand-" here, and the one before "-final.png" below, show that the cut falls
    // inside the run of x, so both telling ends of the name survive.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Brand-x"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("x-final.png"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // Measured with the label's own font, since the room for the text depends on it; a shortened
    // text that was still too wide would be clipped when painted.
    EXPECT_LE(logo->fontMetrics().horizontalAdvance(shown), logo->width());
}

TEST_F(StudioViewTest, WorkingDisablesTheCardsAndSwapsTheButtons) {
    HeldBatch batch;
    StudioView view(servicesWith(chooser, nullptr, batch.runner()));
    view.show();
    chooseAll(view);
    child<QPushButton>(view, "processButton")->click();
    // Read straight after the click, with no event loop in between: the model must count as
    // working as soon as start is asked for, not when the background job gets going.
    ASSERT_TRUE(view.model().working());
    EXPECT_FALSE(child<QWidget>(view, "settingsCard")->isEnabled());
    EXPECT_FALSE(child<QWidget>(view, "fileCard")->isEnabled());
    // Qt disables the children of a disabled widget, so these controls follow from their cards;
    // isEnabled() reports the effective state.
    EXPECT_FALSE(child<QPushButton>(view, "folderLocationBrowse")->isEnabled());
    EXPECT_FALSE(child<QSlider>(view, "widthSlider")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(view, "positionPicker")->isEnabled());
    EXPECT_TRUE(child<QWidget>(view, "previewCard")->isEnabled());
    EXPECT_TRUE(child<QProgressBar>(view, "progressBar")->isVisible());
    EXPECT_TRUE(child<QPushButton>(view, "stopButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>(view, "processButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>(view, "showExportsButton")->isVisible());

    child<QPushButton>(view, "stopButton")->click();
    // The held runner ignores the stop request, so the view stays in this in-between state until
    // the release below.
    EXPECT_EQ(child<QLabel>(view, "statusLabel")->text(), QString::fromUtf8("Stopping after the current photo…"));
    EXPECT_TRUE(child<QPushButton>(view, "stopButton")->isVisible()) << "Stop stays until the batch returns";

    batch.release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, waitMs));
    EXPECT_TRUE(child<QWidget>(view, "settingsCard")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(view, "showExportsButton")->isVisible());
    EXPECT_TRUE(child<QPushButton>(view, "processButton")->isVisible());
    EXPECT_FALSE(child<QProgressBar>(view, "progressBar")->isVisible());
    // The outcome reports no stop, and the status follows what the batch returned rather than the
    // earlier click on Stop.
    EXPECT_EQ(child<QLabel>(view, "statusLabel")->text(), QStringLiteral("Exported 2 of 2 photos."));
}

TEST_F(StudioViewTest, ErrorAlertShowsTheMessageAndDismissingItClearsTheError) {
    HeldBatch batch;
    batch.outcome = std::unexpected(BatchError{Failure(batch_text::noSupportedPhotos)});
    // Released before the start, so the runner returns the error at once instead of waiting. The
    // outcome is already in place by then.
    batch.release.set_value();
    StudioView view(servicesWith(chooser, nullptr, batch.runner()));
    view.show();
    chooseAll(view);
    view.model().start();
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up afresh on each poll, because the dialog does not have to exist yet when
            // the wait begins; existing is not enough either, it must also be on screen.
            alert = view.findChild<AlertDialog*>(QStringLiteral("errorAlert"));
            return alert != nullptr && alert->isVisible();
        },
        waitMs));
    const QString text = QStringLiteral("No supported photos found in the selected folder");
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Quorlin Watermark Pro"));
    EXPECT_EQ(alert->text(), text);
    ASSERT_EQ(alert->buttons().size(), 1);
    // A button's text may carry an & that marks its shortcut letter, which is not part of the
    // visible label.
    EXPECT_EQ(alert->buttons().front()->text().remove(QLatin1Char('&')), QStringLiteral("OK"));
    EXPECT_EQ(child<QLabel>(view, "statusLabel")->text(), text);

    alert->buttons().front()->click();
    EXPECT_FALSE(view.model().error().has_value());
    // Dismissing clears the model's error but not the status line, so the reason stays readable
    // after the alert has gone.
    EXPECT_EQ(child<QLabel>(view, "statusLabel")->text(), text);
    // The dialog must be destroyed, not merely hidden, or every failed batch would leave one
    // behind in the view. `alert` must not be used from here on.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view.findChild<AlertDialog*>(QStringLiteral("errorAlert")) == nullptr; }, waitMs));
}

TEST_F(StudioViewTest, PickingAFolderSwitchesTheCaptionOnceItsPreviewArrives) {
    // A real image, since the caption changes when a preview has been made from the folder and not
    // when the folder is picked.
    writePng(temp / "photos" / "a.png", 300, 200, Qt::darkCyan);
    StudioView view(servicesWith(chooser));
    chooser->answer(temp / "photos");
    child<QPushButton>(view, "folderLocationBrowse")->click();
    // No events have run since the click, so the preview cannot have been delivered and the
    // caption must still name the sample.
    EXPECT_EQ(child<QLabel>(view, "previewCaption")->text(), QStringLiteral("Sample photo"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().preview().has_value(); }, waitMs));
    EXPECT_EQ(child<QLabel>(view, "previewCaption")->text(), QStringLiteral("Selected folder"));
}

TEST_F(StudioViewTest, TwoWindowsStayIndependent) {
    auto otherChooser = std::make_shared<ScriptedChooser>();
    HeldBatch batch;
    StudioWindow first(servicesWith(chooser, nullptr, batch.runner()));
    StudioWindow second(servicesWith(otherChooser));
    // Both windows live on the stack. With WA_DeleteOnClose set, closing one would call delete on
    // an object that was never allocated with new.
    first.setAttribute(Qt::WA_DeleteOnClose, false);
    second.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(first.windowTitle(), QStringLiteral("Quorlin Watermark Pro"));
    EXPECT_EQ(first.size(), QSize(1080, 750));
    ASSERT_NE(&first.view().model(), &second.view().model());

    chooseAll(first.view());
    // All three values differ from the defaults expected of the other window below (bottom right,
    // 14, 100), so settings shared by mistake would show.
    first.view().model().setSettings({Position::center, 30, 50});
    first.view().model().start();
    ASSERT_TRUE(first.view().model().working());
    const StudioModel& other = second.view().model();
    EXPECT_FALSE(other.folder() || other.logo() || other.destination());
    EXPECT_EQ(other.settings(), (WatermarkSettings{Position::bottomRight, 14, 100}));
    EXPECT_FALSE(other.working());
    EXPECT_TRUE(otherChooser->requests.empty());
    batch.release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.view().model().working(); }, waitMs));
    // Checked after the first batch has ended, because that is when a result could reach the wrong
    // model.
    EXPECT_FALSE(other.output().has_value());
}

// The badge lines up with the content's inset, and neither the work area nor the status line
// moves when a batch starts or ends.
TEST_F(StudioViewTest, BadgeLinesUpWithTheContentAndTheFooterKeepsItsHeight) {
    HeldBatch batch;
    StudioView view(servicesWith(chooser, nullptr, batch.runner()));
    view.resize(1080, 750);
    view.show();
    // Lets the pending layout work finish; positions read before it may not be final.
    QCoreApplication::processEvents();
    QLabel* heading = nullptr;
    // Searched for by its text rather than by an object name, so a change of the heading's wording
    // must be made here too.
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Watermark workspace")) heading = label;
    }
    ASSERT_NE(heading, nullptr);
    const int badgeX = child<QLabel>(view, "badge")->mapTo(&view, QPoint(0, 0)).x();
    EXPECT_EQ(badgeX, 26);
    EXPECT_EQ(badgeX, heading->mapTo(&view, QPoint(0, 0)).x());

    // The status line's width follows the buttons beside it; its height and place do not.
    struct Places {
        // Rectangles relative to each widget's own parent. Of the status line, left edge and width
        // are absent on purpose, as they change with the buttons.
        QRect workArea;
        QRect footer;
        int statusTop;
        int statusHeight;
        bool operator==(const Places&) const = default;
    };
    auto places = [&] {
        // Showing or hiding a button posts a layout request instead of moving things at once;
        // without this the old positions would be read and the comparison would prove nothing.
        QCoreApplication::processEvents();
        const QRect status = child<QWidget>(view, "statusLabel")->geometry();
        const Places now{child<QWidget>(view, "workArea")->geometry(), child<QWidget>(view, "footer")->geometry(),
                         status.top(), status.height()};
        return now;
    };
    // Taken before the locations are chosen, so filling in the three rows must not move anything
    // either.
    const Places idle = places();
    chooseAll(view);
    view.model().start();
    // Makes sure that the footer really has changed its contents; if nothing had appeared, equal
    // places would say nothing.
    ASSERT_TRUE(child<QProgressBar>(view, "progressBar")->isVisible());
    EXPECT_TRUE(places() == idle) << "a batch started";
    batch.release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, waitMs));
    ASSERT_TRUE(child<QPushButton>(view, "showExportsButton")->isVisible());
    EXPECT_TRUE(places() == idle) << "a batch ended";
}

TEST_F(StudioViewTest, WindowCannotShrinkBelowTheMinimumContentSize) {
    StudioWindow window(servicesWith(chooser));
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    // Far below the limit in both directions. The checks measure the view inside the window, so
    // the minimum holds for the content and not just for the frame around it.
    window.resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(window.view().width(), 930);
    EXPECT_GE(window.view().height(), 650);
}


// The hint under the logo settings shows exactly while the 12 % height limit, not the width
// setting, decides the size of the preview's logo; it takes its place whether shown or not.
TEST_F(StudioViewTest, CapHintShowsWhileTheHeightLimitDecidesTheLogoSize) {
    // The folder's preview is 1000 x 667 (3:2); the logos are 2:1, 1:1 and 4:1.
    writePng(temp / "photos" / "a.png", 1500, 1000, Qt::darkCyan);
    // Real files, because the hint depends on the proportions of the logo, which have to be read
    // from an image.
    writePng(temp / "wide.png", 400, 200, Qt::white);
    writePng(temp / "square.png", 300, 300, Qt::white);
    writePng(temp / "banner.png", 800, 200, Qt::white);
    StudioView view(servicesWith(chooser));
    view.resize(1080, 700);
    view.show();
    StudioModel& model = view.model();
    model.useFolder(temp / "photos");
    // The expected results are worked out for this 3:2 photo, so its preview must be in place
    // before the first case is tried.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.preview().has_value(); }, waitMs));
    auto* hint = child<QLabel>(view, "capHint");
    EXPECT_EQ(hint->text(), QStringLiteral("Logo height limited to 12 % of the photo"));
    EXPECT_TRUE(hint->property("secondary").toBool()) << "in the secondary colour";
    EXPECT_FALSE(hint->isVisible()) << "no logo";

    // Every widget's place in the window, to see that nothing moves when the hint comes and goes.
    auto places = [&] {
        QCoreApplication::processEvents();
        std::vector<QRect> rects;
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            // The hint is left out since it is the one widget allowed to change. The rectangles
            // are compared by position in the list, so a widget added or removed between two calls
            // counts as a difference too.
            if (widget != hint) rects.push_back(QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()));
        }
        return rects;
    };
    // Taken while no logo is chosen and the hint is hidden; every case is compared with this one
    // state, whether its hint shows or not.
    const auto withoutHint = places();
    struct Case {
        const char* logo;
        int width;
        bool shown;
    };
    // A 3:2 photo gives a box of width% x 1.5 / 12 % to 1: the logo's height decides once the box
    // is wider than the logo's aspect.
    const Case cases[] = {
        {"wide.png", 14, false},  {"wide.png", 20, true},   {"wide.png", 35, true},    {"wide.png", 3, false},
        {"square.png", 14, true}, {"square.png", 5, false}, {"banner.png", 35, true}, {"banner.png", 30, false},
    };
    // With the 2:1 logo, 14 % gives 0.14 x 1.5 / 0.12 = 1.75, narrower than 2, so the width
    // decides and no hint shows; 20 % gives 2.5 and the hint appears. The 4:1 banner changes over
    // between 30 % (3.75) and 35 % (4.375), and the square logo already exceeds its 1 at 14 %.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.logo) + " at " + std::to_string(c.width));
        model.useLogo(temp / c.logo);
        child<QSlider>(view, "widthSlider")->setValue(c.width);
        // Read before any events run, so the hint must follow the logo and the slider within those
        // calls themselves.
        EXPECT_EQ(hint->isVisible(), c.shown);
        EXPECT_EQ(child<QLabel>(view, "widthValue")->text(), QString::number(c.width) + QLatin1Char('%'))
            << "the value text stays as it is";
        EXPECT_EQ(places(), withoutHint) << "nothing else moves";
    }
    EXPECT_TRUE(child<QSlider>(view, "widthSlider")->toolTip().contains(QStringLiteral("12 % of the photo's height")))
        << "the width control states the rule";
}

// Every control that takes the keyboard explains itself on hover and shows, once Tab has brought
// the keyboard to it, that it has the focus.
TEST_F(StudioViewTest, EveryControlHasATipAndAVisibleFocusMark) {
    HeldBatch batch;
    StudioView view(servicesWith(chooser, nullptr, batch.runner()));
    view.resize(1080, 700);
    view.show();
    view.activateWindow();
    // Keyboard focus belongs to the active window, so focusWidget() would not be dependable before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Enables Process batch. The collection below also takes in disabled widgets, but Tab skips
    // them, so without the three choices one collected control would never be reached.
    chooseAll(view);
    // Nothing has the keyboard (showing the window gave it to the first control).
    if (QWidget* first = QApplication::focusWidget()) first->clearFocus();
    std::map<QWidget*, QImage> unfocused;
    for (QWidget* widget : view.findChildren<QWidget*>()) {
        // Stop and the button that shows the exports are hidden while no batch has run, so they
        // are not collected.
        if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_FALSE(widget->toolTip().isEmpty()) << "a tip";
        // The picture without focus, kept to be compared with one taken after Tab has arrived at
        // the same control.
        unfocused[widget] = widget->grab().toImage();
    }
    ASSERT_EQ(unfocused.size(), 7u) << "three Browse buttons, the picker, two sliders, Process batch";
    std::set<QWidget*> seen;
    // One press for each collected control. Seven presses fill the set with seven entries only if
    // no control comes up twice, which the size check after the loop relies on.
    for (std::size_t i = 0; i < unfocused.size(); ++i) {
        // At the first press nothing has the focus, so the key goes to the view itself; afterwards
        // it goes to the control that Tab reached last.
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &view, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // Must end the test on failure: the code below dereferences the pointer, and indexing the
        // map with an unknown widget would add an entry and so lengthen the loop.
        ASSERT_TRUE(unfocused.contains(focused));
        SCOPED_TRACE(focused->objectName().toStdString());
        seen.insert(focused);
        QCoreApplication::processEvents();
        EXPECT_NE(focused->grab().toImage(), unfocused[focused]) << "the focus shows";
    }
    EXPECT_EQ(seen.size(), unfocused.size()) << "Tab reaches every control";
    batch.release.set_value();
}

TEST_F(StudioViewTest, TabFollowsReadingOrderAndEnterPressesTheFocusedButton) {
    writePng(temp / "photos" / "a.png", 300, 200, Qt::darkCyan);
    HeldBatch batch;
    StudioView view(servicesWith(chooser, nullptr, batch.runner()));
    view.resize(1080, 700);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

    // Enter and Return (keypad or not) press the focused button, as Space does.
    struct Press {
        const char* button;
        Qt::Key key;
        const char* answer;
    };
    const Press presses[] = {{"folderLocationBrowse", Qt::Key_Return, "photos"},
                             {"logoLocationBrowse", Qt::Key_Enter, "logo.png"},
                             {"destinationLocationBrowse", Qt::Key_Space, "Exports"}};
    for (const Press& p : presses) {
        SCOPED_TRACE(p.button);
        auto* button = child<QPushButton>(view, p.button);
        button->setFocus(Qt::TabFocusReason);
        chooser->answer(temp / p.answer);
        // Counted anew for each press, so that exactly one more request is expected: 0 would mean
        // the key was ignored, 2 that it pressed the button twice.
        const std::size_t asked = chooser->requests.size();
        // Qt::Key_Enter is the key of the numeric keypad, which real events mark with
        // KeypadModifier; Return on the main keyboard comes without it.
        QTest::keyClick(button, p.key, p.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(chooser->requests.size(), asked + 1) << "the chooser opened once";
    }
    // The three presses delivered their answers, so Process batch is enabled and takes its place
    // in the Tab order checked next.
    ASSERT_TRUE(view.model().ready());

    QStringList order;
    child<QPushButton>(view, "folderLocationBrowse")->setFocus(Qt::TabFocusReason);
    // Eight stops for seven controls: the name is noted before each Tab, so the eighth entry shows
    // where the seventh Tab led, back to the first Browse button.
    for (int i = 0; i < 8; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"folderLocationBrowse", "logoLocationBrowse", "destinationLocationBrowse",
                                  "positionPicker", "widthSlider", "opacitySlider", "processButton",
                                  "folderLocationBrowse"}))
        << "file rows, logo settings, footer, and round again";

    // Return on Process batch starts the batch; the keyboard moves to Stop, and back to Process
    // batch when the batch has ended.
    auto* process = child<QPushButton>(view, "processButton");
    // Hidden until a batch runs, and a hidden widget cannot hold the keyboard, so the focus has to
    // be handed over as the buttons swap.
    auto* stop = child<QPushButton>(view, "stopButton");
    process->setFocus(Qt::TabFocusReason);
    QTest::keyClick(process, Qt::Key_Return);
    ASSERT_TRUE(view.model().working());
    EXPECT_TRUE(QTest::qWaitFor([&] { return stop->hasFocus(); }, waitMs)) << "Stop has the keyboard";
    batch.release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, waitMs));
    // Waits for the focus separately, so the test does not require it to return in the same moment
    // as working() turns false.
    EXPECT_TRUE(QTest::qWaitFor([&] { return process->hasFocus(); }, waitMs)) << "Process batch has it again";
}

}  // namespace
}  // namespace quorlin
