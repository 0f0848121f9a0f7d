#include "studio/studio_model.hpp"

#include <future>
#include <mutex>
#include <string>
#include <utility>

#include <QMetaObject>

#include "batch/photo_scan.hpp"
#include "studio/path_text.hpp"

namespace quorlin {

// The only link from a background job to its model. The model clears it when it is destroyed, so a
// job never touches a dead model: work is posted to the model's thread only while the model exists,
// and Qt discards posted work of an object that is destroyed before the work runs.
struct StudioModel::Relay {
    std::mutex mutex;
    StudioModel* model = nullptr;

    // Queues `work` to run with the model on the model's thread. False when the model is gone.
    template <class Work>
    bool post(Work work) {
        const std::lock_guard lock(mutex);
        if (model == nullptr) return false;
        StudioModel* target = model;
        QMetaObject::invokeMethod(
            target, [target, work = std::move(work)]() mutable { work(*target); }, Qt::QueuedConnection);
        return true;
    }
};

namespace {

// The first supported photo under `folder`, in the order the walk meets them, that gives a display
// image; none when there is none or the search is asked to stop first. Hidden files and folders
// are passed over, and so are the parts that cannot be read.
std::optional<QImage> searchPreview(const std::filesystem::path& folder, const DisplayThumbnailer& thumbnailer,
                                    const std::stop_token& stop) {
    std::optional<QImage> found;
    walkPhotos(folder, [&](const PhotoEntry& entry) {
        if (stop.stop_requested()) return false;
        if (entry.status) found = thumbnailer(entry.path);
        return !found.has_value();
    });
    return found;
}

}  // namespace

QString batchErrorText(const BatchError& error) {
    return QString::fromStdString(error.explained());
}

StudioModel::StudioModel(StudioServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), relay_(std::make_shared<Relay>()) {
    relay_->model = this;
}

StudioModel::~StudioModel() {
    {
        const std::lock_guard lock(relay_->mutex);
        relay_->model = nullptr;
    }
    // Nobody will see what the searches find; the batch is left to complete its output.
    for (auto& search : searches_) search.request_stop();
}

void StudioModel::setFolder(std::optional<std::filesystem::path> value) {
    folder_ = std::move(value);
    emit folderChanged();
    emit changed();
}

void StudioModel::setLogo(std::optional<std::filesystem::path> value) {
    logo_ = std::move(value);
    emit logoChanged();
    emit changed();
}

void StudioModel::setDestination(std::optional<std::filesystem::path> value) {
    destination_ = std::move(value);
    emit destinationChanged();
    emit changed();
}

void StudioModel::setPreview(std::optional<QImage> value) {
    preview_ = std::move(value);
    emit previewChanged();
    emit changed();
}

void StudioModel::setPreviewLogo(std::optional<QImage> value) {
    previewLogo_ = std::move(value);
    emit previewLogoChanged();
    emit changed();
}

void StudioModel::setSettings(const WatermarkSettings& settings) {
    settings_ = settings;
    emit settingsChanged();
    emit changed();
}

void StudioModel::setStatus(QString value) {
    status_ = std::move(value);
    emit statusChanged();
    emit changed();
}

void StudioModel::setError(std::optional<QString> error) {
    error_ = std::move(error);
    emit errorChanged();
    emit changed();
}

void StudioModel::setWorking(bool value) {
    working_ = value;
    emit workingChanged();
    emit changed();
}

void StudioModel::setProgress(double value) {
    progress_ = value;
    emit progressChanged();
    emit changed();
}

void StudioModel::setOutput(std::optional<std::filesystem::path> value) {
    output_ = std::move(value);
    emit outputChanged();
    emit changed();
}

void StudioModel::pickFolder() {
    if (auto chosen = services_.chooser->choose(true, QString::fromUtf8(studio_text::folderMessage))) {
        useFolder(*chosen);
    }
}

void StudioModel::useFolder(const std::filesystem::path& chosen) {
    setFolder(chosen);
    if (!destination_) setDestination(chosen.parent_path());
    setPreview(std::nullopt);
    // Searches are not cancelled by a later pick: it simply wins, because only the search for the
    // folder chosen at that moment may write the preview.
    auto search = services_.background->start(
        [relay = relay_, thumbnailer = services_.thumbnailer, folder = chosen](std::stop_token stop) {
            auto image = searchPreview(folder, thumbnailer, stop);
            relay->post([folder, image = std::move(image)](StudioModel& model) mutable {
                if (model.folder_ == folder) model.setPreview(std::move(image));
            });
        });
    // Without a thread for the search the preview stays empty, as for a folder without photos.
    if (search) searches_.push_back(std::move(*search));
}

void StudioModel::pickLogo() {
    if (auto chosen = services_.chooser->choose(false, QString::fromUtf8(studio_text::logoMessage))) useLogo(*chosen);
}

void StudioModel::useLogo(const std::filesystem::path& chosen) {
    setLogo(chosen);
    setPreviewLogo(services_.logoThumbnailer ? services_.logoThumbnailer(chosen) : services_.thumbnailer(chosen));
}

void StudioModel::pickOutput() {
    if (auto chosen = services_.chooser->choose(true, QString::fromUtf8(studio_text::outputMessage))) useOutput(*chosen);
}

void StudioModel::useOutput(const std::filesystem::path& chosen) { setDestination(chosen); }

void StudioModel::start() {
    if (!ready()) return;
    const WatermarkSettings settings = settings_;
    setWorking(true);
    setProgress(0.0);
    setOutput(std::nullopt);
    setStatus(QString::fromUtf8(studio_text::readingStatus));

    // Closing the window never waits for the job. It reaches the model only through the relay, and
    // each progress report waits until the GUI thread has applied it (or until the report is
    // dropped because the model is gone).
    const BatchRequest request{*folder_, *logo_, *destination_, settings, std::nullopt};
    auto job = services_.background->start([relay = relay_, runBatch = services_.runBatch,
                                            request](std::stop_token stop) {
        const BatchProgress progress = [relay](std::int64_t handled, std::int64_t total, const std::string& name) {
            auto applied = std::make_shared<std::promise<void>>();
            std::future<void> done = applied->get_future();
            const bool posted = relay->post([applied, handled, total, name](StudioModel& model) {
                model.applyProgress(handled, total, name);
                applied->set_value();
            });
            if (!posted) return;
            // A report discarded with its model releases the last promise, which readies the future.
            applied.reset();
            done.wait();
        };
        auto result = runBatch(request, progress, std::move(stop));
        if (result) {
            relay->post([result = std::move(*result)](StudioModel& model) { model.finish(result); });
        } else {
            relay->post([message = batchErrorText(result.error())](StudioModel& model) { model.fail(message); });
        }
    });
    if (!job) {
        fail(QString::fromLocal8Bit(job.error().message()));
        return;
    }
    job_ = std::move(*job);
}

void StudioModel::stop() {
    if (job_) job_->request_stop();
    setStatus(QString::fromUtf8(studio_text::stoppingStatus));
}

void StudioModel::applyProgress(std::int64_t handled, std::int64_t total, const std::string& fileName) {
    setProgress(static_cast<double>(handled) / static_cast<double>(total));
    setStatus(QString::number(handled) + QStringLiteral(" of ") + QString::number(total) +
              QString::fromUtf8(" · ") + pathText(fileName));
}

void StudioModel::finish(const BatchResult& result) {
    setWorking(false);
    job_.reset();
    setOutput(result.output);
    if (result.stopReason) {
        setStatus(QString::fromStdString(*result.stopReason));
    } else {
        setStatus(QStringLiteral("Exported ") + QString::number(result.successful) + QStringLiteral(" of ") +
                  QString::number(result.total) + QStringLiteral(" photos."));
    }
}

void StudioModel::fail(const QString& message) {
    setWorking(false);
    job_.reset();
    setStatus(message);
    setError(message);
}

}  // namespace quorlin
