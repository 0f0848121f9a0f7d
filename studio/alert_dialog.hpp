#pragma once

// AlertDialog: the studio's small message window (the error alert, where the exports are), whose
// texts wrap and are never cut.

#include <QDialog>
#include <QDialogButtonBox>
#include <QList>
#include <QString>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace quorlin {

class WrappedText;

// A message window: an icon, the message (semibold) and an optional detail below it (secondary
// colour), and a row of text buttons. Both texts wrap to the window's width, breaking inside a
// word (a path) where they must, and are selectable; the window is as wide as the longer text
// needs, between a least width (a short message stays on one line and the title is never cut) and
// a greatest one that also fits the screen's available area, and as tall as the wrapped texts.
// A button with the reject or accept role closes it (so do Escape and the window's close button),
// an action button does not.
class AlertDialog final : public QDialog {
    Q_OBJECT
public:
    enum class Icon { warning, information };

    AlertDialog(QWidget* parent, Icon icon, const QString& title, const QString& message);

    QString text() const;
    void setText(const QString& message);
    // The detail; none shown while it is empty.
    QString informativeText() const;
    void setInformativeText(const QString& detail);

    // Adds a button showing `text` (no icon) in the button row.
    QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role);
    QList<QAbstractButton*> buttons() const;
    QDialogButtonBox::ButtonRole buttonRole(QAbstractButton* button) const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Sizes the texts and the window for the screen the window is on (or its parent's).
    void fit();

    QLabel* icon_;
    WrappedText* message_;
    WrappedText* detail_;
    QDialogButtonBox* buttons_;
};

}  // namespace quorlin
