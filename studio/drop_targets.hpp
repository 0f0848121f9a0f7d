// Dropping folders and a logo onto a studio window: what a drop chooses, and the drop handler.
#pragma once

#include <filesystem>
#include <optional>

#include <QObject>
#include <QPointer>

class QMimeData;
class QWidget;

namespace quorlin {

class StudioModel;

// Where a drag is over: the window at large, one of the file card's three rows, or the preview.
enum class DropPlace { window, folderRow, logoRow, destinationRow, preview };

// What a drop chooses, and which model call takes it.
struct DropChoice {
    enum class Field { folder, logo, destination };
    Field field;
    std::filesystem::path location;
    friend bool operator==(const DropChoice&, const DropChoice&) = default;
};

// What dropping `data` on `place` would choose: one local folder becomes the photos folder
// (dropped on the Save location row, the save location), one image file dropped on the Logo image
// row or on the preview becomes the logo. Anything else (several items, remote URLs, a file that is
// not an image by its name, an image elsewhere) chooses nothing.
std::optional<DropChoice> dropChoice(const QMimeData& data, DropPlace place);

// Lets the user drop files and folders on a studio window: watches the window, the three file rows
// and the preview, marks the row that a drop would fill (or the preview, for a logo dropped there;
// its "dropTarget" property, for the style sheet), and hands a drop to the same model calls as the
// choosers. Nothing is accepted while a batch runs.
class DropTargets final : public QObject {
    Q_OBJECT
public:
    DropTargets(StudioModel& model, QWidget& window, QWidget& folderRow, QWidget& logoRow, QWidget& destinationRow,
                QWidget& preview);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DropPlace placeOf(const QObject* watched) const;
    QWidget* rowFor(DropChoice::Field field, DropPlace place) const;
    void mark(QWidget* row);

    StudioModel& model_;
    QPointer<QWidget> window_;
    QPointer<QWidget> folderRow_;
    QPointer<QWidget> logoRow_;
    QPointer<QWidget> destinationRow_;
    QPointer<QWidget> preview_;
    QPointer<QWidget> marked_;
};

}  // namespace quorlin
