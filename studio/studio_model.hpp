// StudioModel, the state of one studio window free of widgets, and the services it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>

#include "batch/batch.hpp"
#include "batch/batch_request.hpp"
#include "batch/batch_service.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

// Asks the user for one location. `directory` true wants a folder (with folder creation allowed),
// false an image file; `message` is shown in the chooser. Returns nothing when the user cancels.
class Chooser {
public:
    virtual ~Chooser() = default;
    virtual std::optional<std::filesystem::path> choose(bool directory, const QString& message) = 0;
};

// Makes the display image of one image file: upright, longer side at most 1000 pixels, in sRGB.
// Nothing when the file cannot be read. Called on any thread.
using DisplayThumbnailer = std::function<std::optional<QImage>(const std::filesystem::path& file)>;

// Runs one batch synchronously (runBatch's contract). Called on a background thread.
using BatchRunner = std::function<std::expected<BatchResult, BatchError>(const BatchRequest& request,
                                                                         const BatchProgress& progress,
                                                                         std::stop_token stop)>;

// What a model relies on outside itself; tests replace any of them.
struct StudioServices {
    std::shared_ptr<Chooser> chooser;
    DisplayThumbnailer thumbnailer;
    BatchRunner runBatch;
    // Runs the model's background work (its batch and its folder preview searches). Never null;
    // shared by every window and outlives every model.
    BatchService* background = nullptr;
    // The logo's preview; `thumbnailer` when empty.
    DisplayThumbnailer logoThumbnailer = {};
};

namespace studio_text {
inline constexpr const char* initialStatus = "Choose a photos folder and a logo to get started.";
inline constexpr const char* folderMessage = "Choose the folder with your photos.";
inline constexpr const char* logoMessage = "Choose a logo image.";
inline constexpr const char* outputMessage = "Choose where the finished batch will be saved.";
inline constexpr const char* readingStatus = "Reading photos…";
inline constexpr const char* stoppingStatus = "Stopping after the current photo…";
}  // namespace studio_text

// The state behind one studio window: the three chosen locations, the watermark settings, the two
// preview images and the state of the window's one batch. Lives on the GUI thread; every field is
// read and written there only, and every assignment is announced (its own signal, then changed()),
// whether or not the value differs. Background jobs run on the services' BatchService and hold the
// model weakly: a model deleted while its batch runs lets the batch finish its output folder
// unreported, and asks its folder preview searches to stop.
class StudioModel : public QObject {
    Q_OBJECT
public:
    explicit StudioModel(StudioServices services, QObject* parent = nullptr);
    ~StudioModel() override;

    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    const std::optional<std::filesystem::path>& logo() const { return logo_; }
    const std::optional<std::filesystem::path>& destination() const { return destination_; }
    const std::optional<QImage>& preview() const { return preview_; }
    const std::optional<QImage>& previewLogo() const { return previewLogo_; }
    const WatermarkSettings& settings() const { return settings_; }
    const QString& status() const { return status_; }
    const std::optional<QString>& error() const { return error_; }
    bool working() const { return working_; }
    double progress() const { return progress_; }
    const std::optional<std::filesystem::path>& output() const { return output_; }

    // True exactly when folder, logo and destination are set and no batch is running.
    bool ready() const { return folder_ && logo_ && destination_ && !working_; }

    // Written by the window only: the settings from its controls, the error when its alert closes.
    void setSettings(const WatermarkSettings& settings);
    void setError(std::optional<QString> error);

    // Asks for the photos folder; sets folder, defaults destination to its parent when unset, clears
    // preview and searches the folder for a preview photo in the background.
    void pickFolder();
    // Asks for the logo file; sets logo and its display image (none when unreadable).
    void pickLogo();
    // Asks for the output location; sets destination (kept when cancelled).
    void pickOutput();

    // What the three pickers do once their chooser has answered with a location; a file or folder
    // dropped on the window takes the same way.
    void useFolder(const std::filesystem::path& folder);
    void useLogo(const std::filesystem::path& logo);
    void useOutput(const std::filesystem::path& destination);
    // Starts a batch when ready, with copies of the locations and settings; otherwise does nothing.
    void start();
    // Asks the running batch to stop after its current photo; always sets the stopping status.
    void stop();

signals:
    void folderChanged();
    void logoChanged();
    void destinationChanged();
    void previewChanged();
    void previewLogoChanged();
    void settingsChanged();
    void statusChanged();
    void errorChanged();
    void workingChanged();
    void progressChanged();
    void outputChanged();
    // Emitted after every field assignment.
    void changed();

private:
    struct Relay;

    void setFolder(std::optional<std::filesystem::path> value);
    void setLogo(std::optional<std::filesystem::path> value);
    void setDestination(std::optional<std::filesystem::path> value);
    void setPreview(std::optional<QImage> value);
    void setPreviewLogo(std::optional<QImage> value);
    void setStatus(QString value);
    void setWorking(bool value);
    void setProgress(double value);
    void setOutput(std::optional<std::filesystem::path> value);

    void applyProgress(std::int64_t handled, std::int64_t total, const std::string& fileName);
    void finish(const BatchResult& result);
    void fail(const QString& message);

    StudioServices services_;
    std::shared_ptr<Relay> relay_;
    std::optional<std::filesystem::path> folder_;
    std::optional<std::filesystem::path> logo_;
    std::optional<std::filesystem::path> destination_;
    std::optional<QImage> preview_;
    std::optional<QImage> previewLogo_;
    WatermarkSettings settings_{Position::bottomRight, 14.0, 100.0};
    QString status_ = QString::fromUtf8(studio_text::initialStatus);
    std::optional<QString> error_;
    bool working_ = false;
    double progress_ = 0.0;
    std::optional<std::filesystem::path> output_;
    // The running batch's stop request; the job itself belongs to the BatchService.
    std::optional<std::stop_source> job_;
    // The stop requests of the folder preview searches started by this model.
    std::vector<std::stop_source> searches_;
};

// The text shown for a batch error: a Failure's description exactly, or the file-system error's text.
QString batchErrorText(const BatchError& error);

}  // namespace quorlin
