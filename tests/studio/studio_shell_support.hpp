#pragma once

// Shared by the tests of how the studio ends: a real batch held after its first photo, studio
// windows running it, and what a batch leaves in its output folder.

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>

#include "batch/batch_run.hpp"
#include "batch/batch_service.hpp"
#include "studio/studio_shell.hpp"
#include "studio/studio_view.hpp"
#include "studio/studio_window.hpp"
#include "studio_test_support.hpp"

namespace quorlin::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int photoCount = 5;

// The real batch, held after its first photo until the test releases it or the batch is asked to
// stop: the quit then arrives between photos, as it may in life.
class HeldRealBatch {
public:
    BatchRunner runner() {
        return [this](const BatchRequest& request, const BatchProgress& progress,
                      std::stop_token stop) -> std::expected<BatchResult, BatchError> {
            const BatchProgress held = [&](std::int64_t handled, std::int64_t total, const std::string& name) {
                progress(handled, total, name);
                if (handled != 1) return;
                ++held_;
                // Never for ever: a batch that is not asked to stop goes on after a while, and the
                // test then finds its folder complete instead of hanging.
                const auto giveUp = std::chrono::steady_clock::now() + 20s;
                while (released_.wait_for(1ms) != std::future_status::ready && !stop.stop_requested() &&
                       std::chrono::steady_clock::now() < giveUp) {
                }
            };
            return runBatch(request, held, stop);  // a copy: `held` reads it too
        };
    }
    // How many batches wait after their first photo.
    int held() const { return held_; }
    void release() { release_.set_value(); }

private:
    std::atomic<int> held_ = 0;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// What a batch left in its output location: its one output folder, read.
struct Output {
    fs::path folder;
    std::string summary;
    int reportRows = 0;
    int photos = 0;
    int sheets = 0;
    std::vector<fs::path> hidden;  // temporary files left behind
};

inline Output readOutput(const fs::path& destination) {
    Output out;
    for (const auto& entry : fs::directory_iterator(destination)) out.folder = entry.path();
    if (out.folder.empty()) return out;
    std::ifstream summary(out.folder / "Processing_summary.txt");
    out.summary.assign(std::istreambuf_iterator<char>(summary), {});
    std::ifstream report(out.folder / "QC_report.csv");
    for (std::string line; std::getline(report, line);) ++out.reportRows;
    --out.reportRows;  // the header
    for (const auto& entry : fs::recursive_directory_iterator(out.folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.')) out.hidden.push_back(entry.path());
        if (entry.path().parent_path().filename() == "Photos" && entry.is_regular_file()) ++out.photos;
        if (entry.path().parent_path().filename() == "Previews" && entry.is_regular_file()) ++out.sheets;
    }
    return out;
}

// Runs `action` once `ready` holds, from the event loop.
inline void once(const std::function<bool()>& ready, const std::function<void()>& action) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, ready, action] {
        if (!ready()) return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        for (int i = 0; i < photoCount; ++i) {
            writePng(temp / "photos" / ("photo" + std::to_string(i) + ".png"), 320, 240, QColor(20 * i, 90, 160));
        }
        writePng(temp / "logo.png", 60, 30, QColor(255, 255, 255, 200));
    }

    // A shown window whose batch into `destination` has started.
    StudioWindow* windowRunningInto(const fs::path& destination) {
        fs::create_directories(destination);
        StudioServices services = defaultStudioServices(background, std::make_shared<ScriptedChooser>());
        services.runBatch = batch.runner();
        auto* window = new StudioWindow(std::move(services));
        window->show();
        StudioModel& model = window->view().model();
        model.useFolder(temp / "photos");
        model.useLogo(temp / "logo.png");
        model.useOutput(destination);
        model.start();
        EXPECT_TRUE(model.working());
        return window;
    }

    static void expectStopped(const Output& out) {
        SCOPED_TRACE(out.folder.string());
        EXPECT_NE(out.summary.find("\nStopped: Stopped. Completed photos were kept.\n"), std::string::npos) << out.summary;
        EXPECT_EQ(out.reportRows, 1) << "the photo in hand was completed, no other started";
        EXPECT_EQ(out.photos, 1);
        EXPECT_EQ(out.sheets, 1) << "the last preview sheet";
        EXPECT_TRUE(out.hidden.empty()) << out.hidden.front();
    }

    TempFolder temp;
    HeldRealBatch batch;
    BatchService background;
    StudioShell shell{background};
};

}  // namespace quorlin::testing_support
