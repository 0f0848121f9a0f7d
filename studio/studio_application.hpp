#pragma once

// What the studio sets on its application object before the first window: names, the dark theme,
// and no settings kept between runs.

class QApplication;

namespace quorlin {

// Names the application ("Quorlin Watermark Pro", desktop entry com.quorlin.WatermarkPro), gives it
// the studio theme (applyStudioTheme) and keeps no settings (keepNoSettings).
void setUpStudioApplication(QApplication& application);

// Makes every QSettings of the process read nothing and write nothing, in user and system scope
// alike: Qt's own file dialog would otherwise keep its history, last folder, sidebar and column
// widths in ~/.config/QtProject.conf between runs, and the studio keeps no preferences. The
// settings' folder is pointed at /dev/null, which is not a folder and cannot become one, so every
// read finds nothing and every write fails, silently.
void keepNoSettings();

}  // namespace quorlin
