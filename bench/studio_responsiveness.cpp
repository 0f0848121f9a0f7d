// How quickly a studio window answers the user, measured on a real window drawn offscreen (the
// studio theme applied, 1080 x 750 points):
// - FolderToPreview: a photos folder is chosen whose photos are 24-megapixel camera JPEGs; from
//   the model call to the preview photo drawn (the background search, its thumbnail, the repaint).
// - LogoToPreview: a logo is chosen; from the model call to the preview drawn with it.
// - SliderStepToRepaint: one step of the Width slider (as a drag or an arrow key makes it); from
//   the slider's new value to the preview drawn again, with a photo and a logo shown.
// Each iteration's wall time is the figure (manual time); goals: 0.3 s, 0.1 s and 8 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>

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

// The window under measurement, made once for all benchmarks.
struct Window {
    std::unique_ptr<StudioView> view;
    PreviewArea* preview = nullptr;
    QSlider* width = nullptr;
};

Window& window() {
    static Window w = [] {
        Window made;
        made.view = std::make_unique<StudioView>();
        made.view->resize(1080, 750);
        made.view->show();
        made.preview = made.view->findChild<PreviewArea*>(QStringLiteral("previewArea"));
        made.width = made.view->findChild<QSlider*>(QStringLiteral("widthSlider"));
        QApplication::processEvents();
        return made;
    }();
    return w;
}

// Runs the event loop until `done` holds; false after 20 s.
template <class Done>
bool processUntil(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 20000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Every iteration's time, for the median and the slowest beside the mean that the library reports.
class Times {
public:
    void record(benchmark::State& state, Clock::time_point start) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        seconds_.push_back(seconds);
    }
    void report(benchmark::State& state) {
        if (seconds_.empty()) return;
        std::ranges::sort(seconds_);
        state.counters["median_ms"] = seconds_[seconds_.size() / 2] * 1000;
        state.counters["max_ms"] = seconds_.back() * 1000;
    }

private:
    std::vector<double> seconds_;
};

void FolderToPreview(benchmark::State& state) {
    Window& w = window();
    StudioModel& model = w.view->model();
    Times times;
    for (auto _ : state) {
        const auto start = Clock::now();
        model.useFolder(largePhotos);
        if (!processUntil([&] { return model.preview().has_value(); })) {
            state.SkipWithError("no preview for the 24-megapixel folder");
            return;
        }
        w.preview->repaint();
        times.record(state, start);
    }
    times.report(state);
}

void LogoToPreview(benchmark::State& state) {
    Window& w = window();
    StudioModel& model = w.view->model();
    Times times;
    for (auto _ : state) {
        const auto start = Clock::now();
        model.useLogo(logoFile);
        w.preview->repaint();
        times.record(state, start);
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
    if (!processUntil([&] { return model.preview().has_value(); })) {
        state.SkipWithError("no preview photo");
        return;
    }
    if (!model.previewLogo()) model.useLogo(logoFile);
    w.preview->repaint();
    int step = 1;
    Times times;
    for (auto _ : state) {
        if (w.width->value() + step > w.width->maximum() || w.width->value() + step < w.width->minimum()) step = -step;
        const auto start = Clock::now();
        w.width->setValue(w.width->value() + step);
        w.preview->repaint();
        times.record(state, start);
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
    window().view.reset();
    return 0;
}
