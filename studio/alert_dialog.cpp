#include "studio/alert_dialog.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "studio/studio_theme.hpp"
#include "studio/wrapped_text.hpp"

namespace quorlin {

namespace {

// The least width of the texts: a short message stays on one line, and with the icon beside it the
// window is wide enough for its title in the window manager's title bar.
constexpr int textMinimumWidth = 360;
// The greatest: longer texts wrap. A path about 90 characters long still shows on one line.
constexpr int textMaximumWidth = 640;
// Room kept around the window on its screen for the window manager's frame.
constexpr int frameAllowance = 48;
constexpr int iconSize = 40;

// The alert's copper symbol (a warning triangle, an information disc), drawn from its vector
// source at the screen's scale, so that it stays crisp on any.
QPixmap symbol(const QString& name, qreal ratio) {
    QSvgRenderer renderer(QStringLiteral(":/quorlin/icons/alert.%1.svg").arg(name));
    const int pixels = static_cast<int>(std::lround(iconSize * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

AlertDialog::AlertDialog(QWidget* parent, Icon icon, const QString& title, const QString& message)
    : QDialog(parent),
      icon_(new QLabel(this)),
      message_(new WrappedText(this)),
      detail_(new WrappedText(this)),
      buttons_(new QDialogButtonBox(Qt::Horizontal, this)) {
    setWindowTitle(title);
    icon_->setPixmap(symbol(icon == Icon::warning ? QStringLiteral("warning") : QStringLiteral("information"),
                            devicePixelRatioF()));
    icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon_->setFixedWidth(iconSize);

    message_->setObjectName(QStringLiteral("alertMessage"));
    QFont semibold = message_->font();
    semibold.setWeight(QFont::DemiBold);
    message_->setFont(semibold);
    detail_->setObjectName(QStringLiteral("alertDetail"));
    QPalette secondary = detail_->palette();
    secondary.setColor(QPalette::Text, studio_palette::secondaryText);
    detail_->setPalette(secondary);
    detail_->hide();

    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->addWidget(icon_, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(message_, 0, 1);
    grid->addWidget(detail_, 1, 1);
    grid->setRowMinimumHeight(2, 6);
    grid->addWidget(buttons_, 3, 0, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setText(message);
}

QString AlertDialog::text() const { return message_->text(); }

void AlertDialog::setText(const QString& message) {
    message_->setText(message);
    fit();
}

QString AlertDialog::informativeText() const { return detail_->text(); }

void AlertDialog::setInformativeText(const QString& detail) {
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
    fit();
}

QPushButton* AlertDialog::addButton(const QString& text, QDialogButtonBox::ButtonRole role) {
    QPushButton* button = buttons_->addButton(text, role);
    button->setIcon(QIcon());
    fit();
    return button;
}

QList<QAbstractButton*> AlertDialog::buttons() const { return buttons_->buttons(); }

QDialogButtonBox::ButtonRole AlertDialog::buttonRole(QAbstractButton* button) const {
    return buttons_->buttonRole(button);
}

void AlertDialog::showEvent(QShowEvent* event) {
    // Now on its screen, and polished: the final fonts and the screen's area are known.
    fit();
    QDialog::showEvent(event);
    // The keyboard starts on the default button, so that Enter and Space answer the alert.
    for (QAbstractButton* button : buttons_->buttons()) {
        auto* push = qobject_cast<QPushButton*>(button);
        if (push != nullptr && push->isDefault()) push->setFocus(Qt::OtherFocusReason);
    }
}

void AlertDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void AlertDialog::fit() {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
    auto* grid = static_cast<QGridLayout*>(layout());
    const QMargins margins = grid->contentsMargins();
    const int beside = margins.left() + margins.right() + icon_->width() + grid->horizontalSpacing();
    const int widest = std::max(120, std::min(textMaximumWidth, available.width() - frameAllowance - beside));
    const bool hasDetail = !detail_->text().isEmpty();
    const int natural = std::max(message_->naturalWidth(), hasDetail ? detail_->naturalWidth() : 0);
    const int width = std::clamp(natural, std::min(textMinimumWidth, widest), widest);
    // Whatever the buttons and margins leave of the screen's height; a text taller than that
    // scrolls instead of pushing the buttons off the screen.
    const int above = margins.top() + margins.bottom() + buttons_->sizeHint().height() + 4 * grid->verticalSpacing();
    const int room = std::max(60, available.height() - frameAllowance - above);
    message_->fitTo(width, hasDetail ? room / 2 : room);
    detail_->fitTo(width, room - message_->height());
    grid->activate();
}

}  // namespace quorlin
