// The studio's alerts: the error alert and its subject line, and Show exports.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QString>

class QWidget;

namespace quorlin {

class AlertDialog;
class StudioModel;

// What a batch error's text concerns when the text alone does not say it, for the alert's second
// line: "Logo image: <name>" for the failures of the logo (decoding it, a fully transparent or
// unresizable logo), "Photos folder: <name>" for the folder's own failures, "Save location: <name>"
// for an output location inside the folder. Nothing for texts that name their subject (a
// file-system error carries its path) or when the location is not set.
QString errorSubject(const QString& message, const StudioModel& model);

// Opens the window's error alert, window-modal over `parent`: titled "Quorlin Watermark Pro", the
// error text as its message, `detail` (when not empty) below it, both wrapped whole (see
// AlertDialog), one "OK" button with the cancel role and no icon, and wide enough that the title is
// never cut. Deletes itself when closed.
AlertDialog* openErrorAlert(QWidget& parent, const QString& message, const QString& detail);

// Opens `folder` in the desktop's file manager. False when no application is registered for
// folders or none could be started.
bool openInFileManager(const std::filesystem::path& folder);

using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;

// "Show exports": opens `folder` with `open`; when that fails, tells the user where the folder is
// instead, in a small window-modal message over `parent` whose "Copy Path" button puts the path on
// the clipboard; the path is shown whole, wrapped when long, and can be selected. Returns that
// message, or null when the folder opened.
AlertDialog* showExports(QWidget& parent, const std::filesystem::path& folder, const FolderOpener& open = openInFileManager);

}  // namespace quorlin
