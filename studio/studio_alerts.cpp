#include "studio/studio_alerts.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

#include "batch/batch.hpp"
#include "image/failure.hpp"
#include "studio/path_text.hpp"
#include "studio/studio_model.hpp"

namespace quorlin {

namespace {

const QString appTitle = QStringLiteral("Quorlin Watermark Pro");

// The least width of an alert's text: with the icon beside it, the alert is wide enough for its
// title in the window manager's title bar, and a short message stays on one line.
constexpr int textMinimumWidth = 360;
// The widest that a folder's path is shown in full.
constexpr int pathMaximumWidth = 760;

// The run's failures that come from the logo, the one image the run decodes as a whole: any
// decoding failure, and the two of preparing it.
constexpr std::array<std::string_view, 10> logoFailures{
    failure_text::couldNotCreateImage, failure_text::unreadableImage, failure_text::multiFrame,
    failure_text::decodingFailed,      failure_text::only8Bit,        failure_text::rgbOrGrayRequired,
    failure_text::pixelsUnavailable,   failure_text::unsupportedLayout, failure_text::logoTransparent,
    failure_text::cannotResizeLogo};
constexpr std::array<std::string_view, 3> folderFailures{batch_text::cannotReadFolder, batch_text::noSupportedPhotos,
                                                         batch_text::photoOutsideFolder};

bool oneOf(const QString& message, std::span<const std::string_view> texts) {
    const QByteArray utf8 = message.toUtf8();
    const std::string_view text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return std::ranges::find(texts, text) != texts.end();
}

QString subject(const char* title, const std::optional<std::filesystem::path>& location) {
    if (!location) return {};
    return QString::fromUtf8(title) + QStringLiteral(": ") + locationName(*location);
}

// A message box in the studio's look: plain text, no icons on its buttons, never narrow.
QMessageBox* studioMessageBox(QWidget& parent, QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(&parent);
    box->setIcon(icon);
    box->setWindowTitle(appTitle);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // QMessageBox sizes itself to its layout, which it rebuilds as parts are added; its text label
    // stays, so the least width is set there.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) label->setMinimumWidth(textMinimumWidth);
    return box;
}

// A text button: buttons added by text never get the style's stock icons.
QPushButton* textButton(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role) {
    QPushButton* button = box.addButton(text, role);
    button->setIcon(QIcon());
    return button;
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

QMessageBox* openErrorAlert(QWidget& parent, const QString& message, const QString& detail) {
    QMessageBox* alert = studioMessageBox(parent, QMessageBox::Warning, message);
    alert->setObjectName(QStringLiteral("errorAlert"));
    if (!detail.isEmpty()) alert->setInformativeText(detail);
    QPushButton* ok = textButton(*alert, QStringLiteral("OK"), QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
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

QMessageBox* showExports(QWidget& parent, const std::filesystem::path& folder, const FolderOpener& open) {
    if (open(folder)) return nullptr;
    const QString path = pathText(folder);
    QMessageBox* box = studioMessageBox(parent, QMessageBox::Information, QStringLiteral("The exports are in this folder:"));
    box->setObjectName(QStringLiteral("exportsLocation"));
    // A path does not wrap, so the alert widens to show it whole; a very long one is cut in the
    // middle on screen, and Copy Path still copies all of it.
    box->setInformativeText(path);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        const QFontMetrics metrics(label->font());
        const QString shown = metrics.elidedText(path, Qt::ElideMiddle, pathMaximumWidth);
        label->setText(shown);
        label->setMinimumWidth(metrics.horizontalAdvance(shown) + 4);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    QPushButton* copy = textButton(*box, QStringLiteral("Copy Path"), QMessageBox::ActionRole);
    QObject::connect(copy, &QPushButton::clicked, box, [path] { QApplication::clipboard()->setText(path); });
    QPushButton* ok = textButton(*box, QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->open();
    return box;
}

}  // namespace quorlin
