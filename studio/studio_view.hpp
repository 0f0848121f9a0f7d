// StudioView: the content of one studio window, showing its model.
#pragma once

#include <optional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "studio/studio_model.hpp"

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;

namespace quorlin {

class AlertDialog;
class PreviewArea;
class TextLabel;

// The content of one studio window: header, scrolling work area (preview card and logo settings on
// the left, the file card on the right) and footer (status, progress, batch buttons), plus the error
// alert. Owns its StudioModel; shows the model's fields and hands every action to it. Besides the
// sample photo it keeps no state of its own.
class StudioView final : public QWidget {
    Q_OBJECT
public:
    // A view with the real services (modal file dialogs over this view), its background work run
    // by `background`.
    explicit StudioView(BatchService& background, QWidget* parent = nullptr);
    // A view over a model with the given services (tests and the screenshot program); a missing
    // chooser, thumbnailer or runner is the real one.
    explicit StudioView(StudioServices services, QWidget* parent = nullptr);

    StudioModel& model() { return *model_; }
    // The sample photo shown while the model has no preview; none when the resource is unreadable.
    const std::optional<QImage>& sample() const { return sample_; }

signals:
    // A batch of this window ended (finished, stopped or failed); `status` is the status line's
    // text it left. Emitted once the window shows the ended state.
    void batchEnded(const QString& status);

private:
    // The window's content, built once: the header, the scrolling work area (the preview and
    // settings cards on the left, the file card on the right) and the footer, then the settings
    // controls wired to the model.
    void build();
    QFrame* buildHeader();
    QScrollArea* buildWorkArea(qreal ratio);
    QFrame* buildPreviewCard(qreal ratio);
    QFrame* buildSettingsCard();
    QFrame* buildFileCard(qreal ratio);
    QFrame* buildFooter(qreal ratio);
    void connectSettingsControls();
    // Keyboard: the Tab order (file rows, logo settings, footer) and Enter on buttons.
    void setUpKeyboard();
    // Moves the keyboard to Stop when a batch starts and back to Process batch when it ends, and
    // announces the end.
    void followBatch();
    void refresh();
    void refreshCapHint();
    void refreshAlert();
    void writeSettings();

    StudioModel* model_;
    std::optional<QImage> sample_;

    PreviewArea* previewArea_ = nullptr;
    QLabel* previewCaption_ = nullptr;
    QFrame* settingsCard_ = nullptr;
    QFrame* fileCard_ = nullptr;
    QComboBox* positionPicker_ = nullptr;
    QSlider* widthSlider_ = nullptr;
    QSlider* opacitySlider_ = nullptr;
    QLabel* widthValue_ = nullptr;
    QLabel* opacityValue_ = nullptr;
    QLabel* capHint_ = nullptr;
    TextLabel* folderLocation_ = nullptr;
    TextLabel* logoLocation_ = nullptr;
    TextLabel* destinationLocation_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* showExportsButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* processButton_ = nullptr;
    QPointer<AlertDialog> alert_;
};

}  // namespace quorlin
