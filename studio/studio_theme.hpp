// The studio's look: its palette and style sheet.
#pragma once

#include <QColor>
#include <QString>

class QApplication;

namespace quorlin::studio_palette {

// The window's four named colours.
inline constexpr QColor canvas{14, 20, 24, 255};
inline constexpr QColor panel{21, 30, 34, 255};
inline constexpr QColor line{255, 255, 255, 31};
inline constexpr QColor copper{255, 133, 92, 255};

// Colours used in one place each, and the secondary text colour.
inline constexpr QColor previewBackdrop{0, 0, 0, 66};   // black at 0.26
inline constexpr QColor fileRowFill{255, 255, 255, 9};  // white at 0.035
inline constexpr QColor primaryText{236, 239, 241, 255};
inline constexpr QColor secondaryText{154, 165, 171, 255};
inline constexpr QColor disabledText{96, 106, 112, 255};

}  // namespace quorlin::studio_palette

namespace quorlin {

// Makes the application dark whatever the desktop theme: the Fusion style with the studio palette
// (copper as the accent of every control), and dialog buttons drawn as plain text.
void applyStudioTheme(QApplication& application);

// The style sheet of a studio window and of the dialogs it opens: the header, footer and cards,
// the copper main button, sliders and progress bar, thin scroll bars without arrow buttons, the row
// that a drop would fill, and a copper focus mark on every control that takes the keyboard.
QString studioStyleSheet();

}  // namespace quorlin
