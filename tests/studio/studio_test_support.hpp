#pragma once

// Shared helpers of the studio tests: the application object, a scripted chooser, temporary
// folders and small image files.

#include <atomic>
#include <deque>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QString>

#include "studio/studio_model.hpp"
#include "studio/studio_services.hpp"

namespace quorlin::testing_support {

// Writes an offscreen screen configuration: one screen of width x height pixels at scale 1, and
// windows with a thin frame (`frames`) or none.
inline void writeScreenConfiguration(const std::filesystem::path& file, int width, int height, bool frames = false) {
    std::ofstream(file) << R"({"windowFrameMargins": )" << (frames ? "true" : "false")
                        << R"(, "screens": [{"name": "screen", "x": 0, "y": 0, "width": )" << width
                        << R"(, "height": )" << height << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
}

// Owns the one QApplication of a test program (offscreen under CTest) from before the first test
// until after the last, so that it never outlives Qt's own objects at exit, and the BatchService of
// every model, whose jobs have all ended before the application goes.
//
// Offscreen, the screen is a desktop's: 1920 x 1080 at scale 1, with no window frames (Qt's own
// offscreen screen is 800 x 800). A test program started with QT_QPA_PLATFORM naming a screen
// configuration of its own (offscreen:configfile=...) keeps it.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        const bool plainOffscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen";
        const std::filesystem::path screens = std::filesystem::temp_directory_path() /
                                              ("quorlin-studio-screens-" + std::to_string(::getpid()) + ".json");
        if (plainOffscreen) {
            writeScreenConfiguration(screens, 1920, 1080);
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QByteArray::fromStdString(screens.string()));
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
        background_ = std::make_unique<BatchService>();
        if (plainOffscreen) {
            // Read once, as the application started; test programs that this one starts choose
            // their own screens.
            std::filesystem::remove(screens);
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    void TearDown() override {
        background_.reset();
        app_.reset();
    }
    BatchService& background() { return *background_; }

private:
    int argc_ = 1;
    char name_[12] = "studio_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<BatchService> background_;
};

inline QtEnvironment* const qtEnvironment =
    static_cast<QtEnvironment*>(::testing::AddGlobalTestEnvironment(new QtEnvironment));

// The application object of the running test program.
inline QApplication& application() { return *qApp; }

// Answers choosers from a queue (nothing means "cancelled") and records what was asked.
class ScriptedChooser final : public Chooser {
public:
    struct Request {
        bool directory;
        QString message;
    };

    void answer(std::optional<std::filesystem::path> location) { answers_.push_back(std::move(location)); }

    std::optional<std::filesystem::path> choose(bool directory, const QString& message) override {
        requests.push_back({directory, message});
        if (answers_.empty()) return std::nullopt;
        auto next = std::move(answers_.front());
        answers_.pop_front();
        return next;
    }

    std::vector<Request> requests;

private:
    std::deque<std::optional<std::filesystem::path>> answers_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("quorlin-studio-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Writes a w x h PNG of one colour (Qt's own PNG writer), creating its folder.
inline void writePng(const std::filesystem::path& file, int w, int h, QColor color) {
    std::filesystem::create_directories(file.parent_path());
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(color);
    image.save(QString::fromStdString(file.string()), "PNG");
}

// A thumbnailer wrapper that tells when no background job holds a copy of it any more: every copy
// shares `alive`, so its use count falls back to the holders known to the test once the jobs ended.
struct TrackedThumbnailer {
    DisplayThumbnailer inner;
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    DisplayThumbnailer get() const {
        return [inner = inner, alive = alive](const std::filesystem::path& file) { return inner(file); };
    }
    // The test's own reference plus the model's stored copy.
    bool onlyTestAndModelHoldIt() const { return alive.use_count() <= 2; }
};

inline StudioServices servicesWith(std::shared_ptr<Chooser> chooser, DisplayThumbnailer thumbnailer = nullptr,
                                   BatchRunner runner = nullptr) {
    StudioServices services = defaultStudioServices(qtEnvironment->background(), std::move(chooser));
    if (thumbnailer) {
        services.thumbnailer = std::move(thumbnailer);
        services.logoThumbnailer = nullptr;
    }
    if (runner) services.runBatch = std::move(runner);
    return services;
}

}  // namespace quorlin::testing_support
