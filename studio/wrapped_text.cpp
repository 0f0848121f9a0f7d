#include "studio/wrapped_text.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QScrollBar>
#include <QTextDocument>

namespace quorlin {

namespace {

// The text laid out on its own, at `width` points, or without wrapping when `width` is negative.
QSizeF laidOut(const QTextDocument& document, qreal width) {
    const std::unique_ptr<QTextDocument> copy(document.clone());
    copy->setTextWidth(width);
    return copy->size();
}

}  // namespace

WrappedText::WrappedText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selecting with the mouse gives it the keyboard (to copy), Tab passes it by.
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
}

void WrappedText::setText(const QString& text) { setPlainText(text); }

int WrappedText::naturalWidth() const {
    // One more point for the text cursor drawn after the last character of a selected line.
    return static_cast<int>(std::ceil(laidOut(*document(), -1).width())) + 1;
}

int WrappedText::heightForWidth(int width) const {
    const int frame = 2 * frameWidth();
    return static_cast<int>(std::ceil(laidOut(*document(), std::max(1, width - frame)).height())) + frame;
}

void WrappedText::fitTo(int width, int maximumHeight) {
    const int height = heightForWidth(width);
    const bool scrolls = height > maximumHeight;
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // A scroll bar takes its width from the text, which then wraps a little earlier.
    const int bar = scrolls ? verticalScrollBar()->sizeHint().width() : 0;
    setFixedSize(width + bar, std::min(height, maximumHeight));
}

}  // namespace quorlin
