#pragma once

#include <QPointer>
#include <QWidget>

#include "studio/studio_model.hpp"

namespace quorlin {

// The real chooser: a modal file dialog over `parent` (when given). Folders are chosen with folder
// creation allowed; a file is chosen among the image files the decoder opens.
class FileDialogChooser final : public Chooser {
public:
    explicit FileDialogChooser(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<std::filesystem::path> choose(bool directory, const QString& message) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quorlin
