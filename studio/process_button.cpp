/*
 * Draws the ordinary button, then adds a focus ring over it while the button is enabled and has
 * the keyboard focus.
 */
#include "studio/process_button.hpp"

#include <QPainter>

#include "studio/studio_theme.hpp"

namespace quorlin {

namespace {

// The ring: 2 points wide, 2 points inside the button's 2-point border, following its corners.
constexpr qreal ringWidth = 2;
// Distance to the middle of the stroke: a 2-point pen centred at 3 covers 2 to 4 points from the
// edge.
constexpr qreal ringInset = 3;
constexpr qreal ringRadius = 6;

}  // namespace

ProcessButton::ProcessButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void ProcessButton::paintEvent(QPaintEvent* event) {
    // The style paints the fill first; drawn earlier, the ring would be covered.
    QPushButton::paintEvent(event);
    if (!hasFocus() || !isEnabled()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(studio_palette::canvas, ringWidth));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = QRectF(rect()).adjusted(ringInset, ringInset, -ringInset, -ringInset);
    painter.drawRoundedRect(ring, ringRadius, ringRadius);
}

}  // namespace quorlin
