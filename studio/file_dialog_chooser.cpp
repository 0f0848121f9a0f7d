#include "studio/file_dialog_chooser.hpp"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace quorlin {

std::optional<std::filesystem::path> FileDialogChooser::choose(bool directory, const QString& message) {
    QFileDialog dialog(parent_, message);
    if (directory) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::ReadOnly, true);  // no folder creation when a file is wanted
        // Name filters match regardless of letter case.
        dialog.setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png *.heic *.heif *.tif *.tiff *.webp *.bmp *.gif)"));
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    const QByteArray native = QFile::encodeName(files.front());
    return std::filesystem::path(std::string(native.constData(), static_cast<std::size_t>(native.size())));
}

}  // namespace quorlin
