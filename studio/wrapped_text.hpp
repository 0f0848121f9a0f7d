#pragma once

// WrappedText: a read-only block of plain text that wraps to its width, breaking inside a word (a
// long path) where no space allows it, and that can be selected and copied whole.

#include <QString>
#include <QTextEdit>

namespace quorlin {

// Shows a text whole at any width: lines wrap at spaces, and a word wider than the block (a path,
// a long file name) is broken wherever it must, so nothing is ever cut or elided. The text is
// selectable with the mouse and copied exactly as given (no break is inserted into it). Drawn
// without a frame or background, like a label.
class WrappedText final : public QTextEdit {
    Q_OBJECT
public:
    explicit WrappedText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    // The width of the text's longest line when nothing wraps, in points.
    int naturalWidth() const;
    // The height of the text wrapped to a block `width` points wide.
    int heightForWidth(int width) const override;

    // Fixes the block at `width` and at the height of its wrapped text, but no taller than
    // `maximumHeight`; a text taller than that scrolls.
    void fitTo(int width, int maximumHeight);
};

}  // namespace quorlin
