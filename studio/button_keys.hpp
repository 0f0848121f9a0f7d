#pragma once

// pressButtonsOnEnter: Enter and Return press the focused button, as Space does.

class QWidget;

namespace quorlin {

// Lets Enter and Return (the main keyboard's and the keypad's) press every push button under
// `root` that has the keyboard focus, as Space does: Qt's buttons take only Space outside dialogs.
// Buttons added later are not covered.
void pressButtonsOnEnter(QWidget& root);

}  // namespace quorlin
