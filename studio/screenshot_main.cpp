// Opens one studio window with a photos folder, a logo and a save location already chosen, waits
// for the folder's preview, and saves the window as a PNG. Used by scripts/screenshot.
//   quorlin-studio-screenshot <photos folder> <logo file> <save location> <out.png>

#include <deque>
#include <filesystem>
#include <iostream>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QTest>

#include "studio/studio_application.hpp"
#include "studio/studio_model.hpp"
#include "studio/studio_services.hpp"
#include "studio/studio_view.hpp"
#include "studio/studio_window.hpp"

namespace {

// Answers the window's choosers from a list instead of asking.
class ScriptedChooser final : public quorlin::Chooser {
public:
    explicit ScriptedChooser(std::deque<std::filesystem::path> answers) : answers_(std::move(answers)) {}
    std::optional<std::filesystem::path> choose(bool, const QString&) override {
        if (answers_.empty()) return std::nullopt;
        auto next = answers_.front();
        answers_.pop_front();
        return next;
    }

private:
    std::deque<std::filesystem::path> answers_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 5) {
        std::cerr << "usage: quorlin-studio-screenshot <photos folder> <logo file> <save location> <out.png>\n";
        return 2;
    }
    quorlin::setUpStudioApplication(application);
    auto chooser = std::make_shared<ScriptedChooser>(std::deque<std::filesystem::path>{
        std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2]), std::filesystem::absolute(argv[3])});
    quorlin::BatchService background;
    auto* window = new quorlin::StudioWindow(quorlin::defaultStudioServices(background, chooser));
    window->show();
    quorlin::StudioModel& model = window->view().model();
    model.pickFolder();
    model.pickLogo();
    model.pickOutput();
    model.setSettings({quorlin::Position::bottomRight, 15, 90});
    if (!QTest::qWaitFor([&] { return model.preview().has_value(); }, 20000)) {
        std::cerr << "no preview photo found in " << argv[1] << "\n";
    }
    QTest::qWait(300);
    if (!window->grab().save(QString::fromLocal8Bit(argv[4]))) {
        std::cerr << "cannot write " << argv[4] << "\n";
        return 1;
    }
    delete window;
    return 0;
}
