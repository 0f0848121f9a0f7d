#include "studio/studio_theme.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace quorlin {

void applyStudioTheme(QApplication& application) {
    namespace pal = studio_palette;
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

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
    palette.setColor(QPalette::Light, QColor(60, 74, 81));
    palette.setColor(QPalette::Midlight, QColor(44, 57, 64));
    palette.setColor(QPalette::Mid, QColor(28, 38, 43));
    palette.setColor(QPalette::Dark, QColor(8, 12, 14));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, pal::disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(120, 78, 64));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(26, 35, 40));
    application.setPalette(palette);
}

}  // namespace quorlin
