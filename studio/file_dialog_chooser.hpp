// FileDialogChooser: the studio's real chooser, a modal file dialog.
#pragma once

#include <filesystem>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "studio/studio_model.hpp"

class QFileDialog;

namespace quorlin {

// The real chooser: a modal file dialog over `parent` (when given). Folders are chosen with folder
// creation allowed; a file is chosen among the image files the decoder opens (a name typed by hand
// is returned as it is, whatever it names).
//
// The desktop's own chooser is used wherever the platform theme offers one (the XDG desktop portal,
// GTK, KDE). Qt's own dialog, used otherwise, opens at a comfortable size with readable columns and
// shows a preview of the image under the cursor when a logo is chosen. Either starts in the folder
// chosen last through this chooser (a chosen file's folder), or in the home folder.
class FileDialogChooser final : public Chooser {
public:
    explicit FileDialogChooser(QWidget* parent = nullptr, DisplayThumbnailer thumbnailer = nullptr);
    std::optional<std::filesystem::path> choose(bool directory, const QString& message) override;

private:
    void fitQtDialog(QFileDialog& dialog, bool directory);

    QPointer<QWidget> parent_;
    DisplayThumbnailer thumbnailer_;
    std::optional<std::filesystem::path> lastFolder_;
};

}  // namespace quorlin
