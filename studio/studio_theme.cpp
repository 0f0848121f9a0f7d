/*
 * Gives the application its dark look in two layers that share the studio_palette colours. The
 * first is application-wide: a style based on Fusion, then a palette for what the style sheet
 * leaves alone, tooltips included. The second is a style sheet, returned as text for the caller to
 * set on a widget. Its rules find their targets by object name and dynamic property, so a name
 * changed in the view must change here too, or the rule silently stops matching.
 */
#include "studio/studio_theme.hpp"

#include <QApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>

namespace quorlin {

namespace {

namespace pal = studio_palette;

// Fusion, except that dialog buttons carry no icons: the alerts and Qt's own file dialog show
// "OK" or "Cancel" as text, as the rest of the window does.
class StudioStyle final : public QProxyStyle {
public:
    // The factory returns a new style and QProxyStyle takes ownership of it, so nothing here
    // deletes it.
    StudioStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Answered before the base style is asked, for whichever widget asks; other hints fall
        // through to Fusion.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString rgba(const QColor& c) {
    // Alpha stays on QColor's 0 to 255 scale: pal::line becomes "rgba(255, 255, 255, 31)". Each
    // arg call fills the lowest marker left, so the calls must keep the channel order.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

void applyStudioTheme(QApplication& application) {
    // The application takes ownership of the style. It is set before the palette because changing
    // the application style can reset palette colours.
    application.setStyle(new StudioStyle);

    QPalette palette;
    const QColor button{33, 45, 51};
    const QColor base{11, 16, 19};
    palette.setColor(QPalette::Window, pal::canvas);
    palette.setColor(QPalette::WindowText, pal::primaryText);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, pal::panel);
    palette.setColor(QPalette::ToolTipBase, pal::panel);
    palette.setColor(QPalette::ToolTipText, pal::primaryText);
    palette.setColor(QPalette::PlaceholderText, pal::secondaryText);
    palette.setColor(QPalette::Text, pal::primaryText);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, pal::primaryText);
    palette.setColor(QPalette::BrightText, pal::copper);
    palette.setColor(QPalette::Link, pal::copper);
    palette.setColor(QPalette::Highlight, pal::copper);
    palette.setColor(QPalette::HighlightedText, pal::canvas);
    // The bevel shades run from light to dark around the button colour: its red of 33 lies between
    // Midlight's 44 and Mid's 28. A new button colour needs these moved with it to keep raised and
    // sunken edges readable.
    palette.setColor(QPalette::Light, QColor(60, 74, 81));
    palette.setColor(QPalette::Midlight, QColor(44, 57, 64));
    palette.setColor(QPalette::Mid, QColor(28, 38, 43));
    palette.setColor(QPalette::Dark, QColor(8, 12, 14));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    // The calls above name no colour group and so write the active, inactive and disabled groups
    // alike. The disabled colours therefore have to come after them, or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, pal::disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(120, 78, 64));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(26, 35, 40));
    application.setPalette(palette);
    // Tips keep a palette of their own, from the desktop theme: dark too, in the panel's colour.
    QToolTip::setPalette(palette);
}

// Focus marks: the quiet buttons take a copper border, the picker Fusion's copper frame, the slider
// handle a copper ring, the copper main button a near-white border and a dark ring inside it
// (ProcessButton; copper on copper would not show). Qt's dotted focus rectangle is turned off where
// a border marks the focus instead.
QString studioStyleSheet() {
    // The markers follow the argument order at the end: %1 canvas, %2 panel, %3 line, %4 copper,
    // %5 file row fill, %6 secondary, %7 disabled and %8 primary text. Tints written out as
    // numbers, such as rgba(255, 133, 92, 28), do not follow a change of the palette's copper.
    // Borders keep their width between states so that nothing shifts: a file row's is transparent
    // until a drop hovers, and the slider handle measures 16 + 2 × 1 = 18 pixels at rest and 12 +
    // 2 × 3 = 18 with focus.
    return QStringLiteral(R"(
QWidget#studioRoot { background: %1; }
QFrame#header { background: %2; border: none; border-bottom: 1px solid %3; }
QFrame#footer { background: %2; border: none; border-top: 1px solid %3; }
QScrollArea#workArea, QWidget#workContent { background: transparent; border: none; }
QFrame[card="true"] { background: %2; border: 1px solid %3; border-radius: 12px; }
QFrame[fileRow="true"] { background: %5; border: 1px solid transparent; border-radius: 7px; }
QFrame[fileRow="true"][dropTarget="true"] { background: rgba(255, 133, 92, 28); border: 1px solid %4; }
QLabel#badge { background: %4; color: %1; border-radius: 9px; }
QLabel[secondary="true"] { color: %6; }
QLabel:disabled { color: %7; }
QPushButton[quiet="true"] { background: rgba(255, 255, 255, 18); color: %8; border: 1px solid %3;
    border-radius: 6px; padding: 4px 13px; outline: none; }
QPushButton[quiet="true"]:hover { background: rgba(255, 255, 255, 30); }
QPushButton[quiet="true"]:pressed { background: rgba(255, 255, 255, 12); }
QPushButton[quiet="true"]:focus { border: 1px solid %4; }
QPushButton[quiet="true"]:disabled { color: %7; background: rgba(255, 255, 255, 8); }
QPushButton#processButton { background: %4; color: %1; border: 2px solid %4; border-radius: 8px;
    padding: 7px 18px; font-size: 14px; font-weight: 600; outline: none; }
QPushButton#processButton:hover { background: rgb(255, 152, 117); border-color: rgb(255, 152, 117); }
QPushButton#processButton:pressed { background: rgb(229, 112, 74); border-color: rgb(229, 112, 74); }
QPushButton#processButton:focus { border-color: rgb(255, 236, 228); }
QPushButton#processButton:disabled { background: rgba(255, 133, 92, 64); color: rgba(14, 20, 24, 160);
    border-color: transparent; }
QSlider { outline: none; }
QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: rgba(255, 255, 255, 34); }
QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %4; }
QSlider::sub-page:horizontal:disabled { background: rgba(255, 133, 92, 70); }
QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0; border-radius: 8px;
    background: rgb(238, 241, 243); border: 1px solid rgba(0, 0, 0, 90); }
QSlider::handle:horizontal:hover { background: rgb(255, 255, 255); }
QSlider::handle:horizontal:focus { width: 12px; height: 12px; border: 3px solid %4; }
QSlider::handle:horizontal:disabled { background: rgb(92, 102, 108); }
QProgressBar { background: rgba(255, 255, 255, 22); border: none; border-radius: 3px; max-height: 6px; }
QProgressBar::chunk { background: %4; border-radius: 3px; }
QLabel#imagePreview { background: %2; color: %6; border: 1px solid %3; border-radius: 8px; padding: 8px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: rgba(255, 255, 255, 46); border-radius: 3px; min-height: 36px;
    margin: 2px 2px; }
QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 46); border-radius: 3px; min-width: 36px;
    margin: 2px 2px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: rgba(255, 255, 255, 84); }
QScrollBar::handle:vertical:pressed, QScrollBar::handle:horizontal:pressed { background: %4; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)")
        .arg(rgba(pal::canvas), rgba(pal::panel), rgba(pal::line), rgba(pal::copper), rgba(pal::fileRowFill),
             rgba(pal::secondaryText), rgba(pal::disabledText), rgba(pal::primaryText));
}

}  // namespace quorlin
