#include "studio/file_dialog_chooser.hpp"

#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include "batch/file_system.hpp"
#include "studio/display_image.hpp"
#include "studio/path_text.hpp"

namespace quorlin {

namespace {

// Qt's own dialog: room for a long file name beside its size, type and date, and for the preview.
constexpr QSize comfortableSize{920, 580};
constexpr int previewSide = 220;
// How long the cursor rests on a file before its preview is made (arrowing through a folder of
// large photos must not stall on each one).
constexpr int previewDelayMs = 120;

// "Images", listing every extension in any letter case: a pattern such as *.[jJ][pP][gG] also
// holds in the desktop's choosers, whose patterns heed case.
QString imageNameFilter() {
    QStringList patterns;
    for (const std::string_view extension : extensionsFor(ImageRole::logo)) {
        QString pattern = QStringLiteral("*.");
        for (const char c : extension) {
            const QChar lower = QChar::fromLatin1(c);
            pattern += QLatin1Char('[') + lower + lower.toUpper() + QLatin1Char(']');
        }
        patterns << pattern;
    }
    return QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Columns wide enough for their longest usual entry; the name takes the rest.
void fitColumns(QFileDialog& dialog) {
    auto* details = dialog.findChild<QTreeView*>();
    if (details == nullptr) return;
    QHeaderView* header = details->header();
    if (header->count() < 4) return;
    const QFontMetrics metrics(details->font());
    constexpr int padding = 30;
    const QString date =
        QLocale::system().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("999.9 MiB")) + padding);
    header->resizeSection(2, metrics.horizontalAdvance(QStringLiteral("Windows BMP image")) + padding);
    header->resizeSection(3, metrics.horizontalAdvance(date) + padding);
}

// A preview of the image under the cursor, beside the file list.
void addImagePreview(QFileDialog& dialog, const DisplayThumbnailer& thumbnailer) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr || !thumbnailer) return;
    auto* preview = new QLabel(&dialog);
    preview->setObjectName(QStringLiteral("imagePreview"));
    preview->setFixedSize(previewSide, previewSide);
    preview->setAlignment(Qt::AlignCenter);
    preview->setWordWrap(true);
    preview->setText(QStringLiteral("No image selected"));
    grid->addWidget(preview, 1, grid->columnCount(), 1, 1);

    auto* delay = new QTimer(&dialog);
    delay->setSingleShot(true);
    delay->setInterval(previewDelayMs);
    auto current = std::make_shared<QString>();
    QObject::connect(&dialog, &QFileDialog::currentChanged, delay, [delay, current, preview](const QString& path) {
        *current = path;
        preview->setText(QStringLiteral("No image selected"));
        delay->start();
    });
    QObject::connect(delay, &QTimer::timeout, preview, [current, preview, thumbnailer] {
        const std::filesystem::path file = nativePath(*current);
        if (current->isEmpty() || fileKindAt(file) != FileKind::regular) return;
        const auto image = thumbnailer(file);
        if (!image) {
            preview->setText(QStringLiteral("No preview"));
            return;
        }
        const qreal ratio = preview->devicePixelRatioF();
        const int side = static_cast<int>(previewSide * ratio);
        QPixmap pixmap = QPixmap::fromImage(image->scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        preview->setPixmap(pixmap);
    });
}

}  // namespace

FileDialogChooser::FileDialogChooser(QWidget* parent, DisplayThumbnailer thumbnailer)
    : parent_(parent), thumbnailer_(thumbnailer ? std::move(thumbnailer) : DisplayThumbnailer(&displayThumbnail)) {}

void FileDialogChooser::fitQtDialog(QFileDialog& dialog, bool directory) {
    dialog.setViewMode(QFileDialog::Detail);
    fitColumns(dialog);
    if (!directory) addImagePreview(dialog, thumbnailer_);
    QSize size = comfortableSize;
    const QScreen* screen = parent_ ? parent_->screen() : dialog.screen();
    if (screen != nullptr) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dialog.resize(size.expandedTo(dialog.minimumSizeHint()));
}

std::optional<std::filesystem::path> FileDialogChooser::choose(bool directory, const QString& message) {
    QFileDialog dialog(parent_, message);
    if (directory) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::ReadOnly, true);  // no folder creation when a file is wanted
        dialog.setNameFilter(imageNameFilter());
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    }
    const bool lastExists = lastFolder_ && fileKindAt(*lastFolder_) == FileKind::folder;
    dialog.setDirectory(lastExists ? pathText(*lastFolder_) : QDir::homePath());
    // Without a platform chooser the dialog is built from Qt's widgets, which can be fitted.
    if (dialog.layout() != nullptr) fitQtDialog(dialog, directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    std::filesystem::path chosen = nativePath(files.front());
    lastFolder_ = directory ? chosen : chosen.parent_path();
    return chosen;
}

}  // namespace quorlin
