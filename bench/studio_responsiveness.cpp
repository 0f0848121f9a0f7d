// How quickly a studio window answers the user, measured on a real window drawn offscreen (the
// studio theme applied, 1080 x 750 points):
// - FolderToPreview: a photos folder is chosen whose photos are 24-megapixel camera JPEGs; from
//   the model call to the preview photo drawn (the background search, its thumbnail, the repaint).
// - LogoToPreview: a logo is chosen; from the model call to the preview drawn with it.
// - SliderStepToRepaint: one step of the Width slider (as a drag or an arrow key makes it); from
//   the slider's new value to the preview drawn again, with a photo and a logo shown.
// Each iteration's wall time is the figure (manual time); goals: 0.3 s, 0.1 s and 8 ms. On a shared
// machine read cpu_median_ms, the whole process's CPU time, beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QSlider>

#include "batch/batch_service.hpp"
#include "studio/preview_area.hpp"
#include "studio/studio_model.hpp"
#include "studio/studio_theme.hpp"
#include "studio/studio_view.hpp"

namespace {

using namespace quorlin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path photosFolder = QUORLIN_PHOTOS;
const fs::path largePhotos = photosFolder / "22-24mp";
const fs::path logoFile = photosFolder / "logo.png";

// The window under measurement, made once for all benchmarks, with the service that runs its
// folder searches.
struct Window {
    BatchService background;
    std::unique_ptr<StudioView> view;
    PreviewArea* preview = nullptr;
    QSlider* width = nullptr;
};

Window& window() {
    static Window w;
    if (!w.view) {
        w.view = std::make_unique<StudioView>(w.background);
        w.view->resize(1080, 750);
        w.view->show();
        w.preview = w.view->findChild<PreviewArea*>(QStringLiteral("previewArea"));
        w.width = w.view->findChild<QSlider*>(QStringLiteral("widthSlider"));
        QApplication::processEvents();
    }
    return w;
}

// Runs the event loop, sleeping between events, until the model's preview photo is set; false
// after 20 s.
bool waitForPreview(StudioModel& model) {
    if (model.preview()) return true;
    QEventLoop loop;
    QObject::connect(&model, &StudioModel::previewChanged, &loop, [&] {
        if (model.preview()) loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return model.preview().has_value();
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Every iteration's wall time (the figure) and the whole process's CPU time (all threads, the
// steadier figure on a shared machine), for the median and the slowest beside the mean.
class Times {
public:
    void start() {
        wallStart_ = Clock::now();
        cpuStart_ = processCpuSeconds();
    }
    void stop(benchmark::State& state) {
        const double seconds = std::chrono::duration<double>(Clock::now() - wallStart_).count();
        state.SetIterationTime(seconds);
        wall_.push_back(seconds);
        cpu_.push_back(processCpuSeconds() - cpuStart_);
    }
    void report(benchmark::State& state) {
        if (wall_.empty()) return;
        std::ranges::sort(wall_);
        std::ranges::sort(cpu_);
        state.counters["median_ms"] = wall_[wall_.size() / 2] * 1000;
        state.counters["max_ms"] = wall_.back() * 1000;
        state.counters["cpu_median_ms"] = cpu_[cpu_.size() / 2] * 1000;
    }

private:
    Clock::time_point wallStart_;
    double cpuStart_ = 0;
    std::vector<double> wall_;
    std::vector<double> cpu_;
};

void FolderToPreview(benchmark::State& state) {
    Window& w = window();
    StudioModel& model = w.view->model();
    Times times;
    for (auto _ : state) {
        times.start();
        model.useFolder(largePhotos);
        if (!waitForPreview(model)) {
            state.SkipWithError("no preview for the 24-megapixel folder");
            return;
        }
        w.preview->repaint();
        times.stop(state);
    }
    times.report(state);
}

void LogoToPreview(benchmark::State& state) {
    Window& w = window();
    StudioModel& model = w.view->model();
    Times times;
    for (auto _ : state) {
        times.start();
        model.useLogo(logoFile);
        w.preview->repaint();
        times.stop(state);
        if (!model.previewLogo()) {
            state.SkipWithError("the logo has no display image");
            return;
        }
    }
    times.report(state);
}

void SliderStepToRepaint(benchmark::State& state) {
    Window& w = window();
    StudioModel& model = w.view->model();
    if (!model.preview()) model.useFolder(largePhotos);
    if (!waitForPreview(model)) {
        state.SkipWithError("no preview photo");
        return;
    }
    if (!model.previewLogo()) model.useLogo(logoFile);
    w.preview->repaint();
    int step = 1;
    Times times;
    for (auto _ : state) {
        if (w.width->value() + step > w.width->maximum() || w.width->value() + step < w.width->minimum()) step = -step;
        times.start();
        w.width->setValue(w.width->value() + step);
        w.preview->repaint();
        times.stop(state);
    }
    times.report(state);
}

BENCHMARK(FolderToPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(LogoToPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(SliderStepToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    applyStudioTheme(application);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window goes while the application exists; its searches have ended by then.
    window().view.reset();
    window().background.joinAll();
    return 0;
}
