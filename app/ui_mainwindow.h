// SPDX-License-Identifier: BSD-3-Clause
// The main window's designer form, written out by hand in the shape the form compiler gives:
// the six actions, the central Transfers View, the Data View (docked by the window), the menus,
// the status bar and the tool bar,
// each named after its member so that the window's on_<object>_<signal> slots connect by name.
//
// Rules of use: GUI thread. setupUi parents every widget and action it creates to the window,
// which owns them; the Ui_MainWindow object itself only holds the pointers and is deleted by the
// window's destructor.
#pragma once

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class LiveTreeView;
class QVBoxLayout;
class QWidget;

class Ui_MainWindow
{
public:
    QAction* action_open;
    QAction* action_save;
    QAction* action_export_pcap; // "Export as pcap…" in the File menu
    QAction* action_start;
    QAction* action_stop;
    QAction* action_clear;
    QAction* actionExit_E;
    QWidget* centralwidget;
    QVBoxLayout* verticalLayout;
    LiveTreeView* treeView_RawData; // Transfers View, the central widget's whole height
    LiveTreeView* treeView_Data; // Data View; the window puts it into its dock at the bottom
    QMenuBar* menubar;
    QMenu* menu_F;
    QMenu* menu_T;
    QMenu* menuHelp;
    QStatusBar* statusbar;
    QToolBar* toolBar;

    // Builds the form on MainWindow (named "MainWindow" unless it has a name), sets the texts and
    // connects the window's slots by name.
    void setupUi(QMainWindow* MainWindow);
    // Sets every text, tool tip and shortcut through the translation context "MainWindow".
    void retranslateUi(QMainWindow* MainWindow);
};

namespace Ui
{
class MainWindow : public Ui_MainWindow
{
};
} // namespace Ui
