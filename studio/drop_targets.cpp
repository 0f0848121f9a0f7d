/*
 * Decides what a drag would choose and carries that choice to the model. One event filter watches
 * the window, the three rows and the preview; each enter or move works out the choice afresh and
 * highlights the widget it would fill, and a drop works it out once more before calling the model.
 * The only state kept between events is the highlighted widget. While the model is working, drags
 * and drops are refused without looking at their data.
 */
#include "studio/drop_targets.hpp"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <QWidget>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"
#include "studio/path_text.hpp"
#include "studio/studio_model.hpp"

namespace quorlin {

std::optional<DropChoice> dropChoice(const QMimeData& data, DropPlace place) {
    if (!data.hasUrls()) return std::nullopt;
    const QList<QUrl> urls = data.urls();
    // Exactly one item is taken: two folders dragged together choose nothing, rather than the
    // first of them.
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    std::filesystem::path location = nativePath(urls.front().toLocalFile());
    if (location.empty() || !location.is_absolute()) return std::nullopt;

    // Looks at the disk, so the answer can change between a drag's move and its drop.
    const auto kind = fileKindAt(location);
    if (kind == FileKind::folder) {
        // A file manager drags a folder as "/path/name/" at times; the model wants its name last.
        if (!location.has_filename()) location = location.parent_path();
        // A folder is welcome anywhere, even on the logo row or the preview, where it still
        // becomes the photos folder.
        const auto field = place == DropPlace::destinationRow ? DropChoice::Field::destination : DropChoice::Field::folder;
        return DropChoice{field, std::move(location)};
    }
    const bool takesLogo = place == DropPlace::logoRow || place == DropPlace::preview;
    // Judges the file by its extension; its contents are not opened here, so a damaged image still
    // counts as a choice.
    if (takesLogo && kind == FileKind::regular && hasSupportedExtension(location.native(), ImageRole::logo)) {
        return DropChoice{DropChoice::Field::logo, std::move(location)};
    }
    return std::nullopt;
}

DropTargets::DropTargets(StudioModel& model, QWidget& window, QWidget& folderRow, QWidget& logoRow,
                         QWidget& destinationRow, QWidget& preview)
    : QObject(&window),
      model_(model),
      window_(&window),
      folderRow_(&folderRow),
      logoRow_(&logoRow),
      destinationRow_(&destinationRow),
      preview_(&preview) {
    // The filter is a child of the window and keeps a plain reference to the model, so the model
    // must outlive the window's event handling.
    for (QWidget* widget : {&window, &folderRow, &logoRow, &destinationRow, &preview}) {
        widget->setAcceptDrops(true);
        widget->installEventFilter(this);
    }
}

// Whatever is not one of the four inner widgets counts as the window at large.
DropPlace DropTargets::placeOf(const QObject* watched) const {
    if (watched == folderRow_) return DropPlace::folderRow;
    if (watched == logoRow_) return DropPlace::logoRow;
    if (watched == destinationRow_) return DropPlace::destinationRow;
    if (watched == preview_) return DropPlace::preview;
    return DropPlace::window;
}

// The marked widget follows from the choice, not from the cursor: a folder held over the logo row
// marks the folder row.
QWidget* DropTargets::rowFor(DropChoice::Field field, DropPlace place) const {
    switch (field) {
        case DropChoice::Field::folder: return folderRow_;
        // A logo over the preview marks the preview, where the user looks.
        case DropChoice::Field::logo: return place == DropPlace::preview ? preview_ : logoRow_;
        case DropChoice::Field::destination: return destinationRow_;
    }
    return nullptr;
}

void DropTargets::mark(QWidget* row) {
    // Moves arrive in quick succession, and this spares restyling while the target stays the same.
    if (row == marked_) return;
    // Visits the old mark and the new one. Either may be null: the old one before the first mark
    // or after its widget is destroyed, the new one when clearing.
    for (QWidget* widget : {marked_.data(), row}) {
        if (widget == nullptr) continue;
        widget->setProperty("dropTarget", widget == row);
        // A style sheet does not notice a changed property by itself; unpolish and polish make it
        // match its rules again.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
    marked_ = row;
}

bool DropTargets::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // One cast serves both types, because QDragEnterEvent derives from QDragMoveEvent.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const auto choice = model_.working() ? std::nullopt : dropChoice(*drag->mimeData(), placeOf(watched));
            if (!choice) {
                mark(nullptr);
                drag->ignore();
                return true;
            }
            mark(rowFor(choice->field, placeOf(watched)));
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::DragLeave:
            // The widget that the drag enters next marks its own row again.
            mark(nullptr);
            return false;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const auto choice = model_.working() ? std::nullopt : dropChoice(*drop->mimeData(), placeOf(watched));
            // No leave event follows a drop, so the mark is cleared here, whether or not the drop
            // is taken.
            mark(nullptr);
            if (!choice) {
                drop->ignore();
                return true;
            }
            // Reports a copy to the drag's source, so that it does not remove the original as it
            // might after a move.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            switch (choice->field) {
                case DropChoice::Field::folder: model_.useFolder(choice->location); break;
                case DropChoice::Field::logo: model_.useLogo(choice->location); break;
                case DropChoice::Field::destination: model_.useOutput(choice->location); break;
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace quorlin
