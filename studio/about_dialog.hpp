#pragma once

// The About box of Help > About: the program's name and version and the licences of the libraries
// it links.

#include <span>
#include <string_view>

#include <QDialog>

namespace quorlin {

// One library the programs link, and the licence under which they use it.
struct LinkedLibrary {
    std::string_view name;
    std::string_view licence;
};

// Every library that the studio links directly, in the order the About box lists them.
std::span<const LinkedLibrary> linkedLibraries();

// The About box: the badge, "Quorlin Watermark Pro", "Version <version>", what the program does,
// and a table of linkedLibraries() with their licences; one "Close" button. Deletes itself when
// closed.
class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

// The version of the program, as the build gives it (the project's version).
QString studioVersion();

}  // namespace quorlin
