// SPDX-License-Identifier: BSD-3-Clause
// The application-wide palette and style sheet.
#include "app/application_look.h"

#include <QApplication>
#include <QPalette>

#include "app/dark_palette.h"

namespace
{

// White texts and light outlines for the widgets that the window palette alone leaves dark.
const char kApplicationStyleSheet[]
    = "QTextBrowser, QCheckBox, QLabel, QLineEdit, QComboBox, QListWidget, QPushButton { color: white; }"
      "QCheckBox::indicator {    width: 15px;    height: 15px;    background-color: transparent;    border: 1px "
      "solid white;    border-radius: 3px;}"
      "QCheckBox::indicator:checked {    background-color: white;    border: 1px solid #007acc;}"
      "QLineEdit {    border: 1px solid white;    border-radius: 3px;}"
      "QListWidget {    border: 1px solid white;    border-radius: 3px;}"
      "QToolBar::separator:horizontal {    width: 1px;    margin: 0px 10px;}"
      "QMessageBox { background-color: rgb(85, 87, 83); }"
      "QPushButton { background-color: rgb(85, 87, 83); }";

static_assert(sizeof kApplicationStyleSheet - 1 == 624, "the style sheet is one fixed line of 624 characters");

// Flat dialog buttons: drawn by the style, a button lightens the dark grey by a gradient until
// white text on it is hard to read. The default button is outlined in the selection's blue.
const char kButtonStyleSheet[] = "QPushButton { border: 1px solid rgb(170, 170, 170); border-radius: 3px;"
                                 " padding: 4px 14px; min-width: 60px; }"
                                 "QPushButton:default { border: 2px solid #3498DB; }"
                                 "QPushButton:hover { border-color: white; }"
                                 "QPushButton:pressed { background-color: rgb(60, 62, 58); }"
                                 "QPushButton:disabled { color: rgb(160, 160, 160); }";

} // namespace

QPalette dark_application_palette()
{
    QPalette palette = dark_window_palette();
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        // The tool tips keep their light background: their text must be dark.
        palette.setColor(group, QPalette::ToolTipText, Qt::black);
        palette.setColor(group, QPalette::Highlight, QColor(0x34, 0x98, 0xDB));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, QColor(0x8C, 0xC8, 0xFF));
    }
    return palette;
}

void install_application_look(QApplication& app)
{
    // The file dialogs and message boxes are windows of their own, which the main window's
    // palette does not reach: the whole application is dark, so that none is half dark.
    QApplication::setPalette(dark_application_palette());
    app.setStyleSheet(QString::fromLatin1(kApplicationStyleSheet) + QString::fromLatin1(kButtonStyleSheet));
}
