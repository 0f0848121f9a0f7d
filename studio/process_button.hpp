#pragma once

// ProcessButton: the footer's copper main button, with a focus mark that shows on copper.

#include <QPushButton>

namespace quorlin {

// A push button filled with the accent colour (the style sheet's #processButton). A border in a
// lighter copper hardly shows on it, so while it has the keyboard focus it also draws a dark ring
// just inside its edge, in the window's canvas colour.
class ProcessButton final : public QPushButton {
    Q_OBJECT
public:
    explicit ProcessButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorlin
