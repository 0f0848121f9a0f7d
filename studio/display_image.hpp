// Display images for the studio: Rasters and image files as sRGB QImages.
#pragma once

#include <filesystem>
#include <optional>

#include <QImage>

#include "image/raster.hpp"

namespace quorlin {

// The display image of an upright Raster: its pixels converted into sRGB (left as they are when the
// conversion cannot be made), as a straight-alpha RGBA QImage of the same pixel size. Nothing when
// the Raster is not well formed.
std::optional<QImage> displayImage(Raster raster);

// The display image of an image file: its upright thumbnail, longer side at most 1000 pixels, in
// sRGB. Nothing when the file cannot be decoded. Safe on any thread.
std::optional<QImage> displayThumbnail(const std::filesystem::path& file);

// The same for a logo: nothing for a file that declares more pixels than a logo may have, so that
// a few kilobytes declaring a gigapixel image cost no more than their header.
std::optional<QImage> displayLogoThumbnail(const std::filesystem::path& file);

// The display image of a whole image file held in memory (the sample photo), reduced to at most
// 1000 pixels on its longer side. Nothing when the bytes cannot be decoded.
std::optional<QImage> displayImageOfBytes(const QByteArray& bytes);

}  // namespace quorlin
