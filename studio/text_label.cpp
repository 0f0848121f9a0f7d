/*
 * Draws one line of text either elided to the label's width or character by character with digits
 * in equal cells. Size hints, painting and the hover check share the same measurements, so what is
 * reserved, drawn and compared agrees. Nothing is cached: each call measures the current text,
 * font and width afresh.
 */
#include "studio/text_label.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace quorlin {

namespace {

qreal widestDigit(const QFontMetricsF& metrics) {
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

}  // namespace

TextLabel::TextLabel(Mode mode, QWidget* parent) : QLabel(parent), mode_(mode) {}

// Tabular text comes back whole even where it is wider than the label. The painting and the tool
// tip check both rely on this result.
QString TextLabel::shownText() const {
    if (mode_ == Mode::tabularDigits) return text();
    const Qt::TextElideMode at = mode_ == Mode::elidedInMiddle ? Qt::ElideMiddle : Qt::ElideRight;
    return fontMetrics().elidedText(text(), at, contentsRect().width());
}

// Must add up the same advances as the loop in paintEvent, or aligned text would shift. With a
// widest digit of 8 and a colon of 3, "1:05" measures 8 + 3 + 8 + 8 = 27.
qreal TextLabel::tabularWidth() const {
    const QFontMetricsF metrics(font());
    const qreal digit = widestDigit(metrics);
    qreal width = 0;
    for (const QChar c : text()) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    return width;
}

QSize TextLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // Rounded up, as cutting 40.2 to 40 would leave the last character short of room.
    const int width = mode_ == Mode::tabularDigits ? static_cast<int>(std::ceil(tabularWidth()))
                                                   : fontMetrics().horizontalAdvance(text());
    return {width + margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize TextLabel::minimumSizeHint() const {
    // Digits are never elided, so a layout may not squeeze them below their full width.
    if (mode_ == Mode::tabularDigits) return sizeHint();
    const QMargins margins = contentsMargins();
    const QString least = mode_ == Mode::elidedInMiddle ? QStringLiteral("W…W") : QStringLiteral("W…");
    return {fontMetrics().horizontalAdvance(least) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

bool TextLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && mode_ == Mode::elided && toolTip().isEmpty()) {
        // Only an elided text needs its whole text shown on hover.
        const auto* help = static_cast<QHelpEvent*>(event);
        // Eliding returns a text that fits unchanged, so a difference means something was cut.
        if (shownText() != text()) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else {
            QToolTip::hideText();
        }
        // Handled here; a tool tip set explicitly, or another mode, goes on to QLabel.
        return true;
    }
    return QLabel::event(event);
}

void TextLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The style sheet's colour for this label (secondary, disabled) reaches it through the palette.
    painter.setPen(palette().color(foregroundRole()));
    const QRectF area = contentsRect();
    if (mode_ != Mode::tabularDigits) {
        painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
        return;
    }
    const QFontMetricsF metrics(font());
    const qreal digit = widestDigit(metrics);
    qreal x = area.left();
    const qreal width = tabularWidth();
    if (alignment() & Qt::AlignRight) {
        x = area.right() + 1 - width;
    } else if (alignment() & Qt::AlignHCenter) {
        x = area.left() + (area.width() - width) / 2;
    }
    // Centres the line's height, whatever the vertical alignment: in an area 20 high from 0, a
    // height of 16 and an ascent of 12 give 2 + 12 = 14.
    const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    for (const QChar c : text()) {
        if (c.isDigit()) {
            // Centred in its cell, as tabular figures are drawn.
            painter.drawText(QPointF(x + (digit - metrics.horizontalAdvance(c)) / 2, baseline), QString(c));
            // Moves on by the whole cell, not the digit's own advance, so what follows stays put
            // when the digit changes.
            x += digit;
        } else {
            painter.drawText(QPointF(x, baseline), QString(c));
            x += metrics.horizontalAdvance(c);
        }
    }
}

}  // namespace quorlin
