#include "studio/studio_view.hpp"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "studio/alert_dialog.hpp"
#include "studio/button_keys.hpp"
#include "studio/display_image.hpp"
#include "studio/drop_targets.hpp"
#include "studio/file_dialog_chooser.hpp"
#include "studio/path_text.hpp"
#include "studio/preview_area.hpp"
#include "studio/preview_geometry.hpp"
#include "studio/process_button.hpp"
#include "studio/studio_alerts.hpp"
#include "studio/studio_services.hpp"
#include "studio/studio_theme.hpp"
#include "studio/text_label.hpp"

// The resources live in a static library, so they are registered explicitly (outside any namespace,
// as Qt requires).
static void initStudioResources() { Q_INIT_RESOURCE(studio); }

namespace quorlin {

namespace {

namespace pal = studio_palette;

const QString appTitle = QStringLiteral("Quorlin Watermark Pro");

// The window's measures, in points.
namespace layout {
constexpr int headerHeight = 68;
// The inset of the header's and the footer's ends and of the work row's sides: the badge lines up
// with the content below it (the window manager draws the window buttons in its own title bar).
constexpr int edgeInset = 26;
// The footer's height, the same whether or not the progress bar shows, so that the work area
// never moves: 12 above and below the tallest button.
constexpr int footerHeight = 62;
constexpr int footerVerticalInset = 12;
// The work row (both columns and their side insets) is at most this wide; a wider window centres it.
constexpr int workRowMaxWidth = 1240;
constexpr int workRowVerticalInset = 20;
constexpr int columnSpacing = 20;
// The right column, holding the file card.
constexpr int fileColumnWidth = 320;
// The titles in front of the position picker and the two sliders line up at this width.
constexpr int settingTitleWidth = 70;
// The slider ranges, in percent.
constexpr int minWidthPercent = 3;
constexpr int maxWidthPercent = 35;
constexpr int minOpacityPercent = 10;
constexpr int maxOpacityPercent = 100;
// The progress bar counts in thousandths of the batch.
constexpr int progressSteps = 1000;
// The gap between the last slider and the height-limit hint under it.
constexpr int hintSpacing = 2;
// PageUp and PageDown move a slider by this many percent.
constexpr int sliderPageStep = 5;
}  // namespace layout

// What each control does, on hover.
namespace tips {
const QString positionPicker = QStringLiteral("Where the logo goes on every photo");
const QString width = QStringLiteral(
    "The logo's width, in percent of the photo's width.\n"
    "Its height never exceeds 12 % of the photo's height: once the logo\n"
    "reaches that height, a larger width leaves it as it is.");
const QString opacity = QStringLiteral("How opaque the logo is, from 10 % (faint) to 100 % (solid)");
const QString showExports = QStringLiteral("Open the last batch's output folder in the file manager");
const QString stop = QStringLiteral("Stop after the current photo; completed photos are kept");
const QString process =
    QStringLiteral("Watermark every photo in the folder and its subfolders into a new output folder");
const QString preview = QStringLiteral("Drop a logo image here to use it, or a folder of photos");
}  // namespace tips

// Shown under the logo settings while the logo's height, not the width setting, decides its size.
const QString capHintText = QStringLiteral("Logo height limited to 12 % of the photo");

QFont makeFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool italic = false) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

QLabel* makeLabel(const QString& text, const QFont& f, bool secondary = false, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setFont(f);
    if (secondary) l->setProperty("secondary", true);
    return l;
}

// One of our monochrome SVG symbols drawn in `color` at `size` points.
QPixmap symbol(const QString& name, const QColor& color, int size, qreal ratio) {
    QSvgRenderer renderer(QStringLiteral(":/quorlin/icons/%1.svg").arg(name));
    const int pixels = static_cast<int>(std::lround(size * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QLabel* symbolLabel(const QString& name, const QColor& color, int size, qreal ratio) {
    auto* l = new QLabel;
    l->setPixmap(symbol(name, color, size, ratio));
    return l;
}

QFrame* card(const QString& objectName, int spacing, QVBoxLayout*& content) {
    auto* frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setProperty("card", true);
    content = new QVBoxLayout(frame);
    // 14 from the card's outer edge: the 1-point border lies inside the frame.
    content->setContentsMargins(13, 13, 13, 13);
    content->setSpacing(spacing);
    return frame;
}

QString locationText(const std::optional<std::filesystem::path>& location) {
    if (!location) return QString::fromUtf8("Choose…");
    return locationName(*location);
}

QString percentText(double value) {
    return QString::number(static_cast<long long>(std::trunc(value))) + QLatin1Char('%');
}

}  // namespace

StudioView::StudioView(BatchService& background, QWidget* parent)
    : StudioView(StudioServices{nullptr, nullptr, nullptr, &background}, parent) {}

StudioView::StudioView(StudioServices services, QWidget* parent) : QWidget(parent) {
    initStudioResources();
    if (!services.chooser || !services.thumbnailer || !services.runBatch) {
        StudioServices real = defaultStudioServices(*services.background, std::make_shared<FileDialogChooser>(this));
        if (!services.chooser) services.chooser = real.chooser;
        if (!services.thumbnailer) services.thumbnailer = real.thumbnailer;
        if (!services.runBatch) services.runBatch = real.runBatch;
    }
    model_ = new StudioModel(std::move(services), this);
    QFile resource(QStringLiteral(":/quorlin/desert.webp"));
    if (resource.open(QIODevice::ReadOnly)) sample_ = displayImageOfBytes(resource.readAll());
    build();
    connect(model_, &StudioModel::changed, this, &StudioView::refresh);
    refresh();
}

void StudioView::build() {
    setObjectName(QStringLiteral("studioRoot"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(studioStyleSheet());
    const qreal ratio = devicePixelRatioF();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    root->addWidget(buildWorkArea(ratio), 1);
    root->addWidget(buildFooter(ratio));
    connectSettingsControls();
    setUpKeyboard();
    // Files and folders dragged from a file manager: onto the window, onto one of the file rows or
    // onto the preview.
    new DropTargets(*model_, *this, *folderLocation_->parentWidget(), *logoLocation_->parentWidget(),
                    *destinationLocation_->parentWidget(), *previewArea_);
    connect(model_, &StudioModel::workingChanged, this, &StudioView::followBatch);
}

QFrame* StudioView::buildHeader() {
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(layout::headerHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(layout::edgeInset, 0, layout::edgeInset, 0);
    headerRow->setSpacing(12);
    auto* badge = makeLabel(QStringLiteral("Q"), makeFont(23, QFont::Black, true));
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(badge);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    titleBlock->addStretch(1);
    titleBlock->addWidget(makeLabel(appTitle, makeFont(16, QFont::Bold)));
    titleBlock->addWidget(makeLabel(QStringLiteral("Batch photo studio"), makeFont(11), true));
    titleBlock->addStretch(1);
    headerRow->addLayout(titleBlock);
    headerRow->addStretch(1);
    return header;
}

QScrollArea* StudioView::buildWorkArea(qreal ratio) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("workArea"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // The controls inside take the keyboard, and the area scrolls to the one that has it; the area
    // itself would be a Tab stop without a visible mark.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("workContent"));
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* work = new QWidget;
    work->setMaximumWidth(layout::workRowMaxWidth);
    work->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The work row takes the whole width up to its maximum; the equal stretches either side take
    // what is left beyond it, which centres it.
    centring->addStretch(1);
    centring->addWidget(work, 100000);
    centring->addStretch(1);
    auto* columns = new QHBoxLayout(work);
    columns->setContentsMargins(layout::edgeInset, layout::workRowVerticalInset, layout::edgeInset,
                                layout::workRowVerticalInset);
    columns->setSpacing(layout::columnSpacing);

    auto* left = new QVBoxLayout;
    left->setSpacing(16);
    auto* heading = makeLabel(QStringLiteral("Watermark workspace"), makeFont(32, QFont::Bold));
    // One line wherever the column holds it; in a window narrower than that (a small screen at
    // scale 2) it breaks between its words rather than widening the window past the screen.
    heading->setWordWrap(true);
    left->addWidget(heading);
    left->addWidget(buildPreviewCard(ratio));
    left->addWidget(buildSettingsCard());
    left->addStretch(1);
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(buildFileCard(ratio));
    right->addStretch(1);
    columns->addLayout(right, 0);

    scroll->setWidget(content);
    // The work area scrolls up and down only, so it is never narrower than its content (with room
    // for the scroll bar): a narrow window then keeps every control whole.
    scroll->verticalScrollBar()->ensurePolished();
    scroll->setMinimumWidth(content->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    return scroll;
}

QFrame* StudioView::buildPreviewCard(qreal ratio) {
    QVBoxLayout* previewContent = nullptr;
    auto* previewCard = card(QStringLiteral("previewCard"), 10, previewContent);
    auto* captionRow = new QHBoxLayout;
    captionRow->setSpacing(6);
    captionRow->addWidget(symbolLabel(QStringLiteral("photo"), pal::primaryText, 14, ratio));
    captionRow->addWidget(makeLabel(QStringLiteral("Watermark preview"), makeFont(12, QFont::DemiBold)));
    captionRow->addStretch(1);
    previewCaption_ = makeLabel(QString(), makeFont(12, QFont::DemiBold), true);
    previewCaption_->setObjectName(QStringLiteral("previewCaption"));
    captionRow->addWidget(previewCaption_);
    previewContent->addLayout(captionRow);
    previewArea_ = new PreviewArea;
    previewArea_->setObjectName(QStringLiteral("previewArea"));
    previewArea_->setToolTip(tips::preview);
    previewContent->addWidget(previewArea_);
    return previewCard;
}

QFrame* StudioView::buildSettingsCard() {
    QVBoxLayout* settingsContent = nullptr;
    settingsCard_ = card(QStringLiteral("settingsCard"), 10, settingsContent);
    settingsContent->addWidget(makeLabel(QStringLiteral("Logo settings"), makeFont(13, QFont::DemiBold)));
    auto* positionRow = new QHBoxLayout;
    auto* positionTitle = makeLabel(QStringLiteral("Position"), makeFont(13));
    positionTitle->setFixedWidth(layout::settingTitleWidth);
    positionRow->addWidget(positionTitle);
    positionPicker_ = new QComboBox;
    positionPicker_->setObjectName(QStringLiteral("positionPicker"));
    positionPicker_->setAccessibleName(QStringLiteral("Position"));
    positionPicker_->setToolTip(tips::positionPicker);
    for (const Position position : allPositions) positionPicker_->addItem(QString::fromUtf8(positionLabel(position)));
    positionPicker_->setMinimumWidth(170);
    positionRow->addWidget(positionPicker_);
    positionRow->addStretch(1);
    settingsContent->addLayout(positionRow);
    auto control = [&](const QString& title, const QString& tip, int low, int high, QSlider*& slider, QLabel*& value) {
        auto* row = new QHBoxLayout;
        row->setSpacing(settingsContent->spacing());
        auto* titleLabel = makeLabel(title, makeFont(13));
        titleLabel->setFixedWidth(layout::settingTitleWidth);
        row->addWidget(titleLabel);
        slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(title.toLower() + QStringLiteral("Slider"));
        slider->setAccessibleName(title);
        slider->setRange(low, high);
        slider->setSingleStep(1);
        slider->setPageStep(layout::sliderPageStep);
        slider->setToolTip(tip);
        titleLabel->setToolTip(tip);
        row->addWidget(slider, 1);
        value = new TextLabel(TextLabel::Mode::tabularDigits);
        value->setFont(makeFont(13));
        value->setObjectName(title.toLower() + QStringLiteral("Value"));
        value->setFixedWidth(44);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value);
        return row;
    };
    settingsContent->addLayout(control(QStringLiteral("Width"), tips::width, layout::minWidthPercent,
                                       layout::maxWidthPercent, widthSlider_, widthValue_));
    // The hint keeps its place while hidden, so that nothing moves when it comes and goes. It sits
    // close under the last slider, lined up with the sliders, and adds only its own line to the
    // card: a window of the default size still holds the whole work area.
    auto* lastRows = new QVBoxLayout;
    lastRows->setSpacing(layout::hintSpacing);
    lastRows->addLayout(control(QStringLiteral("Opacity"), tips::opacity, layout::minOpacityPercent,
                                layout::maxOpacityPercent, opacitySlider_, opacityValue_));
    auto* hintRow = new QHBoxLayout;
    hintRow->setSpacing(0);
    hintRow->addSpacing(layout::settingTitleWidth + settingsContent->spacing());
    capHint_ = makeLabel(capHintText, makeFont(11), true);
    capHint_->setObjectName(QStringLiteral("capHint"));
    QSizePolicy keepsPlace = capHint_->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    capHint_->setSizePolicy(keepsPlace);
    capHint_->hide();
    hintRow->addWidget(capHint_, 1);
    lastRows->addLayout(hintRow);
    settingsContent->addLayout(lastRows);
    return settingsCard_;
}

QFrame* StudioView::buildFileCard(qreal ratio) {
    QVBoxLayout* fileContent = nullptr;
    fileCard_ = card(QStringLiteral("fileCard"), 12, fileContent);
    fileCard_->setFixedWidth(layout::fileColumnWidth);
    fileContent->addWidget(makeLabel(QStringLiteral("Files"), makeFont(13, QFont::DemiBold)));
    auto fileRow = [&](const QString& title, const QString& icon, const QString& name, const char* tipText,
                       void (StudioModel::*action)()) {
        const QString tip = QString::fromUtf8(tipText);
        auto* row = new QFrame;
        row->setObjectName(name + QStringLiteral("Row"));
        row->setProperty("fileRow", true);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(9, 9, 9, 9);
        rowLayout->setSpacing(9);
        auto* iconLabel = symbolLabel(icon, pal::copper, 17, ratio);
        iconLabel->setFixedWidth(20);
        iconLabel->setAlignment(Qt::AlignCenter);
        rowLayout->addWidget(iconLabel);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(makeLabel(title, makeFont(12, QFont::DemiBold)));
        auto* location = new TextLabel(TextLabel::Mode::elidedInMiddle);
        location->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        location->setObjectName(name);
        location->setFont(makeFont(11));
        location->setProperty("secondary", true);
        texts->addWidget(location);
        rowLayout->addLayout(texts, 1);
        auto* browse = new QPushButton(QStringLiteral("Browse"));
        browse->setProperty("quiet", true);
        browse->setObjectName(name + QStringLiteral("Browse"));
        browse->setAccessibleName(QStringLiteral("Browse ") + title.toLower());
        browse->setToolTip(tip);
        connect(browse, &QPushButton::clicked, model_, action);
        rowLayout->addWidget(browse);
        fileContent->addWidget(row);
        return location;
    };
    // Each Browse button's tip is its chooser's message.
    folderLocation_ = fileRow(QStringLiteral("Photos folder"), QStringLiteral("folder"), QStringLiteral("folderLocation"),
                              studio_text::folderMessage, &StudioModel::pickFolder);
    logoLocation_ = fileRow(QStringLiteral("Logo image"), QStringLiteral("seal"), QStringLiteral("logoLocation"),
                            studio_text::logoMessage, &StudioModel::pickLogo);
    destinationLocation_ = fileRow(QStringLiteral("Save location"), QStringLiteral("arrow.down.to.line"),
                                   QStringLiteral("destinationLocation"), studio_text::outputMessage,
                                   &StudioModel::pickOutput);
    return fileCard_;
}

QFrame* StudioView::buildFooter(qreal ratio) {
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footer"));
    footer->setFixedHeight(layout::footerHeight);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(layout::edgeInset, layout::footerVerticalInset, layout::edgeInset,
                                  layout::footerVerticalInset);
    footerRow->setSpacing(14);
    auto* statusBox = new QWidget;
    statusBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* statusBlock = new QVBoxLayout(statusBox);
    statusBlock->setContentsMargins(0, 0, 0, 0);
    statusBlock->setSpacing(5);
    statusLabel_ = new TextLabel(TextLabel::Mode::elided);
    statusLabel_->setFont(makeFont(12));
    statusLabel_->setProperty("secondary", true);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBlock->addWidget(statusLabel_);
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setRange(0, layout::progressSteps);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedSize(350, 6);
    // Hidden, it keeps its place, so that the status line stays where it is when a batch starts.
    QSizePolicy keepsPlace = progressBar_->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    progressBar_->setSizePolicy(keepsPlace);
    statusBlock->addWidget(progressBar_, 0, Qt::AlignLeft);
    // The status block takes the row's free width, which pushes the buttons to the trailing edge.
    footerRow->addWidget(statusBox, 1);
    showExportsButton_ = new QPushButton(QStringLiteral("Show exports"));
    showExportsButton_->setObjectName(QStringLiteral("showExportsButton"));
    showExportsButton_->setProperty("quiet", true);
    showExportsButton_->setToolTip(tips::showExports);
    connect(showExportsButton_, &QPushButton::clicked, this, [this] {
        if (const auto& output = model_->output()) showExports(*this, *output);
    });
    footerRow->addWidget(showExportsButton_);
    stopButton_ = new QPushButton(QStringLiteral("Stop"));
    stopButton_->setObjectName(QStringLiteral("stopButton"));
    stopButton_->setProperty("quiet", true);
    stopButton_->setToolTip(tips::stop);
    connect(stopButton_, &QPushButton::clicked, model_, &StudioModel::stop);
    footerRow->addWidget(stopButton_);
    processButton_ = new ProcessButton(QStringLiteral("Process batch"));
    processButton_->setObjectName(QStringLiteral("processButton"));
    QIcon arrow;
    arrow.addPixmap(symbol(QStringLiteral("arrow.right"), pal::canvas, 16, ratio), QIcon::Normal);
    arrow.addPixmap(symbol(QStringLiteral("arrow.right"), QColor(14, 20, 24, 160), 16, ratio), QIcon::Disabled);
    processButton_->setIcon(arrow);
    processButton_->setIconSize(QSize(16, 16));
    processButton_->setCursor(Qt::PointingHandCursor);
    processButton_->setToolTip(tips::process);
    connect(processButton_, &QPushButton::clicked, model_, &StudioModel::start);
    footerRow->addWidget(processButton_);
    for (QPushButton* button : {showExportsButton_, stopButton_, processButton_}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    return footer;
}

void StudioView::connectSettingsControls() {
    connect(positionPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(allPositions.size())) return;
        WatermarkSettings settings = model_->settings();
        settings.position = allPositions[static_cast<std::size_t>(index)];
        model_->setSettings(settings);
    });
    connect(widthSlider_, &QSlider::valueChanged, this, [this](int value) {
        WatermarkSettings settings = model_->settings();
        settings.size = value;
        model_->setSettings(settings);
    });
    connect(opacitySlider_, &QSlider::valueChanged, this, [this](int value) {
        WatermarkSettings settings = model_->settings();
        settings.opacity = value;
        model_->setSettings(settings);
    });
}

void StudioView::setUpKeyboard() {
    // The order in which a batch is set up and started: the three file rows, the logo settings,
    // then the footer's buttons.
    const QList<QWidget*> order{folderLocation_->parentWidget()->findChild<QPushButton*>(),
                                logoLocation_->parentWidget()->findChild<QPushButton*>(),
                                destinationLocation_->parentWidget()->findChild<QPushButton*>(),
                                positionPicker_,
                                widthSlider_,
                                opacitySlider_,
                                showExportsButton_,
                                stopButton_,
                                processButton_};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    pressButtonsOnEnter(*this);
}

void StudioView::followBatch() {
    // The model announces `working` before the fields that go with it (the status in particular);
    // this runs once they are all set and shown.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (model_->working()) {
                if (stopButton_->isVisible()) stopButton_->setFocus(Qt::OtherFocusReason);
                return;
            }
            if (processButton_->isVisible()) processButton_->setFocus(Qt::OtherFocusReason);
            emit batchEnded(model_->status());
        },
        Qt::QueuedConnection);
}

void StudioView::refreshCapHint() {
    const StudioModel& m = *model_;
    const std::optional<QImage>& photo = m.preview() ? m.preview() : sample_;
    const std::optional<QImage>& logo = m.previewLogo();
    bool limited = false;
    if (photo && !photo->isNull() && logo && !logo->isNull()) {
        // The cap's decision does not depend on the preview area's size, only on the shapes.
        const double w = photo->width();
        const double h = photo->height();
        const std::pair logoSize{static_cast<double>(logo->width()), static_cast<double>(logo->height())};
        limited = previewLayout(w, h, w, h, m.settings(), logoSize).logoHeightLimited;
    }
    capHint_->setVisible(limited);
}

void StudioView::refresh() {
    const StudioModel& m = *model_;
    previewArea_->setPhoto(m.preview() ? m.preview() : sample_);
    previewArea_->setLogo(m.previewLogo());
    previewArea_->setSettings(m.settings());
    previewCaption_->setText(m.preview() ? QStringLiteral("Selected folder") : QStringLiteral("Sample photo"));

    const WatermarkSettings& settings = m.settings();
    {
        const QSignalBlocker blockPicker(positionPicker_);
        const QSignalBlocker blockWidth(widthSlider_);
        const QSignalBlocker blockOpacity(opacitySlider_);
        const auto at = std::ranges::find(allPositions, settings.position);
        positionPicker_->setCurrentIndex(static_cast<int>(at - allPositions.begin()));
        widthSlider_->setValue(static_cast<int>(std::lround(settings.size)));
        opacitySlider_->setValue(static_cast<int>(std::lround(settings.opacity)));
    }
    widthValue_->setText(percentText(settings.size));
    opacityValue_->setText(percentText(settings.opacity));
    refreshCapHint();

    folderLocation_->setText(locationText(m.folder()));
    logoLocation_->setText(locationText(m.logo()));
    destinationLocation_->setText(locationText(m.destination()));

    settingsCard_->setEnabled(!m.working());
    fileCard_->setEnabled(!m.working());
    statusLabel_->setText(m.status());
    progressBar_->setVisible(m.working());
    progressBar_->setValue(static_cast<int>(std::lround(std::clamp(m.progress(), 0.0, 1.0) * layout::progressSteps)));
    showExportsButton_->setVisible(m.output().has_value() && !m.working());
    stopButton_->setVisible(m.working());
    processButton_->setVisible(!m.working());
    processButton_->setEnabled(m.ready());
    refreshAlert();
}

void StudioView::refreshAlert() {
    const auto& error = model_->error();
    if (!error) {
        if (alert_) {
            alert_->disconnect(this);
            alert_->close();
            alert_.clear();
        }
        return;
    }
    if (alert_) {
        alert_->setText(*error);
        alert_->setInformativeText(errorSubject(*error, *model_));
        return;
    }
    AlertDialog* alert = openErrorAlert(*this, *error, errorSubject(*error, *model_));
    alert_ = alert;
    connect(alert, &QDialog::finished, this, [this] {
        alert_.clear();
        model_->setError(std::nullopt);
    });
}

}  // namespace quorlin
