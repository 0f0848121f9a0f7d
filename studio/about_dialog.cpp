/*
 * Builds a dialog entirely in its constructor: a header with badge, name, version and summary, a
 * two-column grid filled from one constant table, and a row with a single button. The same table
 * is handed out as a span, so callers and the dialog read identical entries in identical order. A
 * small helper makes the text labels without a parent, and they pass to the dialog once their
 * layout is attached to it. Nothing changes after construction, and closing the dialog destroys
 * it.
 */
#include "studio/about_dialog.hpp"

#include <array>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "studio/studio_theme.hpp"

namespace quorlin {

namespace {

// In device-independent pixels. A word-wrapped label has no single natural height, so fixing its
// width settles how many lines it takes and with that the height of the fixed-size window.
constexpr int summaryWidth = 380;

// Direct links only: the image codecs and colour management (image/), the preview sheets' drawing
// and text (batch/), and Qt for the window.
constexpr std::array<LinkedLibrary, 14> libraries{{
    {"Qt 6", "GNU LGPL 3.0"},
    {"libjpeg-turbo", "IJG, BSD 3-Clause and zlib licences"},
    {"libpng", "PNG Reference Library licence 2"},
    {"LibTIFF", "LibTIFF licence (BSD-style)"},
    {"libwebp", "BSD 3-Clause"},
    {"libheif", "GNU LGPL 3.0 or later"},
    {"GIFLIB", "MIT"},
    {"Little CMS", "MIT"},
    {"libdeflate", "MIT"},
    {"zlib", "zlib licence"},
    {"cairo", "GNU LGPL 2.1 or MPL 1.1"},
    {"Pango", "GNU LGPL 2.0 or later"},
    {"Fontconfig", "MIT-style (HPND)"},
    {"GLib", "GNU LGPL 2.1 or later"},
}};

// Passes the length explicitly, because a string_view need not end in a terminator.
QString text(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

// The label comes back without a parent, so the caller must put it in a layout that reaches the
// dialog, or it is never freed. Sizes are in pixels, not points, so they do not follow the
// desktop's font size.
QLabel* label(const QString& content, int pixelSize, QFont::Weight weight, bool secondary) {
    auto* l = new QLabel(content);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    l->setFont(font);
    if (secondary) {
        // Changes a copy of the palette and only its text role; the other colours stay as
        // inherited.
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, studio_palette::secondaryText);
        l->setPalette(palette);
    }
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const LinkedLibrary> linkedLibraries() { return libraries; }

QString studioVersion() { return QStringLiteral(QUORLIN_VERSION); }

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Quorlin Watermark Pro"));
    // Closing deletes the object, so it must be created with new, and a caller must not use its
    // pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* badge = label(QStringLiteral("Q"), 23, QFont::Black, false);
    // The helper has no italic setting, so the font is read back and changed, which keeps the size
    // and weight already set.
    QFont badgeFont = badge->font();
    badgeFont.setItalic(true);
    badge->setFont(badgeFont);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    // Undoes the selectable text that the helper gives every label: the badge serves as a picture,
    // not as text to copy.
    badge->setTextInteractionFlags(Qt::NoTextInteraction);
    // Drawn here rather than by the window's style sheet: the box is also shown without one.
    badge->setStyleSheet(QStringLiteral("background: rgb(255, 133, 92); color: rgb(14, 20, 24); border-radius: 9px;"));
    header->addWidget(badge, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* name = label(QStringLiteral("Quorlin Watermark Pro"), 16, QFont::Bold, false);
    name->setObjectName(QStringLiteral("aboutName"));
    titles->addWidget(name);
    auto* version = label(QStringLiteral("Version ") + studioVersion(), 12, QFont::Normal, true);
    version->setObjectName(QStringLiteral("aboutVersion"));
    titles->addWidget(version);
    auto* summary = label(QStringLiteral("Batch photo studio: verified lossless PNGs, a QC report, contact sheets "
                                         "and a summary for every folder of photos."),
                          12, QFont::Normal, false);
    summary->setWordWrap(true);
    summary->setFixedWidth(summaryWidth);
    titles->addWidget(summary);
    header->addLayout(titles, 1);
    // The widgets in the header and in the nested titles layout become children of the dialog
    // here, when their layout joins one that has a parent widget.
    column->addLayout(header);
    column->addSpacing(16);

    column->addWidget(label(QStringLiteral("Libraries it links, and their licences"), 12, QFont::DemiBold, false));
    column->addSpacing(4);
    auto* table = new QGridLayout;
    table->setHorizontalSpacing(18);
    table->setVerticalSpacing(3);
    int row = 0;
    // Rows follow the array's order: "Qt 6" lands in row 0 and "GLib", the fourteenth entry, in
    // row 13. The array's declared size must match its entries, since a larger size would add
    // blank rows here.
    for (const LinkedLibrary& library : libraries) {
        auto* libraryName = label(text(library.name), 12, QFont::Normal, false);
        libraryName->setObjectName(QStringLiteral("library"));
        auto* licence = label(text(library.licence), 12, QFont::Normal, true);
        licence->setObjectName(QStringLiteral("licence"));
        table->addWidget(libraryName, row, 0);
        table->addWidget(licence, row, 1);
        ++row;
    }
    // Spare width goes to the licence column, so the names stay together at the left.
    table->setColumnStretch(1, 1);
    column->addLayout(table);
    column->addSpacing(14);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setIcon(QIcon());
    close->setDefault(true);
    // The button has the reject role, so clicking it arrives here as rejected and ends in the same
    // reject() that Escape calls.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // Holds the window at its layout's size hint, so the user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace quorlin
