// PreviewArea: the widget that draws the live watermark preview.
#pragma once

#include <optional>

#include <QImage>
#include <QPixmap>
#include <QWidget>

class QPainter;

#include "watermark/watermark_settings.hpp"

namespace quorlin {

// The live watermark preview: the photo fitted into the area and centred, the logo over it at the
// chosen position, width and opacity, both clipped to the photo with rounded corners, over a dark
// rounded backdrop. Redraws from cached scaled pixmaps, so moving a slider never rescales the photo.
// While its "dropTarget" property is true (a logo dragged over it), it is tinted and outlined in
// copper.
class PreviewArea final : public QWidget {
    Q_OBJECT
public:
    explicit PreviewArea(QWidget* parent = nullptr);

    void setPhoto(const std::optional<QImage>& photo);
    void setLogo(const std::optional<QImage>& logo);
    void setSettings(const WatermarkSettings& settings);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The photo fitted into the area and the logo over it, clipped to the photo.
    void paintPhoto(QPainter& painter);

    std::optional<QImage> photo_;
    std::optional<QImage> logo_;
    WatermarkSettings settings_{Position::bottomRight, 14.0, 100.0};
    QPixmap photoCache_;
    QPixmap logoCache_;
};

}  // namespace quorlin
