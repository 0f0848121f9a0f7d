#include "studio/studio_alerts.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

#include "batch/batch.hpp"
#include "image/failure.hpp"
#include "studio/alert_dialog.hpp"
#include "studio/path_text.hpp"
#include "studio/studio_model.hpp"

namespace quorlin {

namespace {

const QString appTitle = QStringLiteral("Quorlin Watermark Pro");

// The run's failures that come from the logo, the one image the run decodes as a whole: any
// decoding failure, and the two of preparing it.
constexpr std::array<std::string_view, 10> logoFailures{
    failure_text::couldNotCreateImage, failure_text::unreadableImage, failure_text::multiFrame,
    failure_text::decodingFailed,      failure_text::only8Bit,        failure_text::rgbOrGrayRequired,
    failure_text::pixelsUnavailable,   failure_text::unsupportedLayout, failure_text::logoTransparent,
    failure_text::cannotResizeLogo};
constexpr std::array<std::string_view, 3> folderFailures{batch_text::cannotReadFolder, batch_text::noSupportedPhotos,
                                                         batch_text::photoOutsideFolder};

// True when the message is one of the texts, alone or followed by its cause in parentheses.
bool oneOf(const QString& message, std::span<const std::string_view> texts) {
    const QByteArray utf8 = message.toUtf8();
    const std::string_view text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return std::ranges::any_of(texts, [&](std::string_view fixed) {
        return text == fixed || (text.starts_with(fixed) && text.substr(fixed.size()).starts_with(" ("));
    });
}

QString subject(const char* title, const std::optional<std::filesystem::path>& location) {
    if (!location) return {};
    return QString::fromUtf8(title) + QStringLiteral(": ") + locationName(*location);
}

// A message window in the studio's look: plain text wrapped whole, no icons on its buttons.
AlertDialog* studioMessageBox(QWidget& parent, AlertDialog::Icon icon, const QString& text) {
    auto* box = new AlertDialog(&parent, icon, appTitle, text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

}  // namespace

QString errorSubject(const QString& message, const StudioModel& model) {
    if (oneOf(message, logoFailures)) return subject("Logo image", model.logo());
    if (oneOf(message, folderFailures)) return subject("Photos folder", model.folder());
    if (message.toUtf8() == QByteArray::fromStdString(std::string(batch_text::outputInsideFolder))) {
        return subject("Save location", model.destination());
    }
    return {};
}

AlertDialog* openErrorAlert(QWidget& parent, const QString& message, const QString& detail) {
    AlertDialog* alert = studioMessageBox(parent, AlertDialog::Icon::warning, message);
    alert->setObjectName(QStringLiteral("errorAlert"));
    if (!detail.isEmpty()) alert->setInformativeText(detail);
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    alert->open();
    return alert;
}

bool openInFileManager(const std::filesystem::path& folder) {
    // xdg-open reports success as soon as it has started, also when no application takes folders;
    // the MIME database says beforehand whether one is registered.
    const QString mimeTool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!mimeTool.isEmpty()) {
        QProcess query;
        query.start(mimeTool, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
        if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit &&
            query.readAllStandardOutput().trimmed().isEmpty()) {
            return false;
        }
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(pathText(folder)));
}

AlertDialog* showExports(QWidget& parent, const std::filesystem::path& folder, const FolderOpener& open) {
    if (open(folder)) return nullptr;
    const QString path = pathText(folder);
    AlertDialog* box =
        studioMessageBox(parent, AlertDialog::Icon::information, QStringLiteral("The exports are in this folder:"));
    box->setObjectName(QStringLiteral("exportsLocation"));
    // Shown whole: a path longer than the window wraps, and Copy Path copies it exactly.
    box->setInformativeText(path);
    QPushButton* copy = box->addButton(QStringLiteral("Copy Path"), QDialogButtonBox::ActionRole);
    QObject::connect(copy, &QPushButton::clicked, box, [path] { QApplication::clipboard()->setText(path); });
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    box->open();
    return box;
}

}  // namespace quorlin
