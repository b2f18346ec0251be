// SPDX-License-Identifier: BSD-3-Clause
// The look of the whole application: the dark palette and the style sheet every window and
// dialog shares, so that the file dialogs and message boxes are as legible as the main window
// (white text on the dark grey throughout, dark text on the light tool tips).
//
// Rules of use: GUI thread, once, after the QApplication exists (main, and tests of the look).
#pragma once

class QApplication;
class QPalette;

// The application palette: the main window's dark palette, with dark tool-tip text on the light
// tool-tip background and a blue selection.
QPalette dark_application_palette();

// Sets the application palette and style sheet.
void install_application_look(QApplication& app);
