// TextLabel: a one-line label that elides its text or draws tabular digits.
#pragma once

#include <QLabel>

namespace quorlin {

// A one-line QLabel that draws its text itself, in one of three ways:
// - elided: a text wider than the label ends in "…" (its whole text shows as a tool tip);
// - elidedInMiddle: a text wider than the label loses its middle to "…", so that a file name keeps
//   its start and its extension;
// - tabular digits: every digit takes the width of the widest digit, so a changing number keeps
//   its place instead of wobbling (the desktop fonts' digits are not all tabular).
// text() stays the whole text; accessibility reads it.
class TextLabel final : public QLabel {
    Q_OBJECT
public:
    enum class Mode { elided, elidedInMiddle, tabularDigits };

    explicit TextLabel(Mode mode, QWidget* parent = nullptr);

    // The text as drawn at the label's current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal tabularWidth() const;

    Mode mode_;
};

}  // namespace quorlin
