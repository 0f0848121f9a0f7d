/*
 * Installs one shared event filter on the push buttons found under a widget; it turns an Enter key
 * press into a click.
 */
#include "studio/button_keys.hpp"

#include <QKeyEvent>
#include <QPushButton>

namespace quorlin {

namespace {

class EnterPresses final : public QObject {
public:
    explicit EnterPresses(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // The keypad's Enter carries KeypadModifier, so that bit is masked out first; Ctrl+Enter
        // and the like pass through.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        // Valid because the filter is installed on push buttons only.
        auto* button = static_cast<QPushButton*>(watched);
        if (!button->isEnabled() || !button->isVisible()) return false;
        // Pressed once per key press: holding the key does not repeat the click.
        if (!key->isAutoRepeat()) button->click();
        // Repeats are swallowed too, so a held key does not reach other handlers.
        return true;
    }
};

}  // namespace

void pressButtonsOnEnter(QWidget& root) {
    auto* filter = new EnterPresses(&root);
    for (QPushButton* button : root.findChildren<QPushButton*>()) button->installEventFilter(filter);
}

}  // namespace quorlin
