/*
 * Paints the watermark preview from a photo, a logo and settings that the setters store. A setter
 * that sees a real change schedules a repaint, and a new image also drops its scaled copy.
 * Painting then fills the backdrop, asks previewLayout for the rectangles, draws photo and logo
 * from the scaled copies, and lays the drop highlight on top.
 */
#include "studio/preview_area.hpp"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "studio/preview_geometry.hpp"
#include "studio/studio_theme.hpp"

namespace quorlin {

namespace {

constexpr double cornerRadius = 8.0;

QRectF toQt(const PreviewRect& r) { return {r.x, r.y, r.w, r.h}; }

// A pixmap of `image` scaled smoothly to the device pixels of `target`, reused while it fits.
const QPixmap& scaledFor(QPixmap& cache, const QImage& image, QSizeF target, qreal ratio) {
    // A 200 by 100 target at ratio 1.5 needs 300 by 150 pixels; the lower bound of 1 keeps a very
    // thin target from rounding to an empty image.
    const QSize pixels(std::max(1, static_cast<int>(std::lround(target.width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(target.height() * ratio))));
    // Only the size is compared, not the image, so whoever replaces the image must also clear the
    // cache.
    if (cache.isNull() || cache.size() != pixels) {
        cache = QPixmap::fromImage(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        cache.setDevicePixelRatio(ratio);
    }
    return cache;
}

}  // namespace

PreviewArea::PreviewArea(QWidget* parent) : QWidget(parent) {
    setFixedHeight(295);
    setMinimumWidth(100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PreviewArea::setPhoto(const std::optional<QImage>& photo) {
    // The cache key tells whether two images share the same contents without comparing pixels; the
    // same file decoded twice counts as a change.
    const bool same = photo.has_value() == photo_.has_value() && (!photo || photo->cacheKey() == photo_->cacheKey());
    if (same) return;
    photo_ = photo;
    // Without this, a new photo displayed at the same size would still show the old pixels.
    photoCache_ = QPixmap();
    update();
}

void PreviewArea::setLogo(const std::optional<QImage>& logo) {
    const bool same = logo.has_value() == logo_.has_value() && (!logo || logo->cacheKey() == logo_->cacheKey());
    if (same) return;
    logo_ = logo;
    logoCache_ = QPixmap();
    update();
}

void PreviewArea::setSettings(const WatermarkSettings& settings) {
    if (settings == settings_) return;
    settings_ = settings;
    update();
}

void PreviewArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    QPainterPath backdrop;
    backdrop.addRoundedRect(area, cornerRadius, cornerRadius);
    painter.fillPath(backdrop, studio_palette::previewBackdrop);
    if (photo_ && !photo_->isNull()) {
        // Clip and opacity set while painting the photo must not reach the drop highlight below.
        painter.save();
        paintPhoto(painter);
        painter.restore();
    }
    // A logo dragged over the preview would be taken: the area is tinted and outlined in copper,
    // as a file row is.
    if (property("dropTarget").toBool()) {
        QColor tint = studio_palette::copper;
        tint.setAlpha(40);
        painter.fillPath(backdrop, tint);
        painter.setPen(QPen(studio_palette::copper, 2));
        // The pen reaches 1 point to either side of its path, so the inset keeps the whole outline
        // inside the widget.
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    }
}

void PreviewArea::paintPhoto(QPainter& painter) {
    const QRectF area = rect();
    std::optional<std::pair<double, double>> logoSize;
    // A null image counts as no logo, which leaves the layout's logo rectangle empty and the logo
    // undrawn.
    if (logo_ && !logo_->isNull()) logoSize = std::pair{static_cast<double>(logo_->width()), static_cast<double>(logo_->height())};
    const PreviewLayout layout =
        previewLayout(area.width(), area.height(), photo_->width(), photo_->height(), settings_, logoSize);
    const qreal ratio = devicePixelRatioF();

    const QRectF photoRect = toQt(layout.photo);
    QPainterPath clip;
    clip.addRoundedRect(photoRect, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    const QPixmap& photo = scaledFor(photoCache_, *photo_, photoRect.size(), ratio);
    painter.drawPixmap(photoRect, photo, QRectF(photo.rect()));
    if (layout.logo) {
        const QRectF logoRect = toQt(*layout.logo);
        // Set after the photo is drawn, so that only the logo fades: 90 becomes 0.9.
        painter.setOpacity(settings_.opacity / 100.0);
        const QPixmap& logo = scaledFor(logoCache_, *logo_, logoRect.size(), ratio);
        painter.drawPixmap(logoRect, logo, QRectF(logo.rect()));
    }
}

}  // namespace quorlin
