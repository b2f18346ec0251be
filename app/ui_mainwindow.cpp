// SPDX-License-Identifier: BSD-3-Clause
// The main window's designer form: widget tree, palettes, icons and texts.
#include "app/ui_mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <QImageReader>

#include "app/dark_palette.h"
#include "app/live_tree_view.h"

namespace
{

QAction* make_action(QMainWindow* window, const char* name)
{
    QAction* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// The icon file of a name: the SVG drawing where Qt can render SVG (sharp at 200 %), else its
// 48-pixel PNG rendering.
QString icon_file(const char* name)
{
    static const bool svg = QImageReader::supportedImageFormats().contains("svg");
    return QStringLiteral(":/icons/icon/%1.%2")
        .arg(QString::fromLatin1(name), svg ? QStringLiteral("svg") : QStringLiteral("png"));
}

void add_icon_file(QIcon& icon, const char* name, QIcon::Mode mode, QIcon::State state)
{
    icon.addFile(icon_file(name), QSize(), mode, state);
}

QIcon icon_from(const char* name)
{
    QIcon icon;
    add_icon_file(icon, name, QIcon::Normal, QIcon::Off);
    return icon;
}

QSizePolicy expanding(QWidget* widget)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    return policy;
}

} // namespace

void Ui_MainWindow::setupUi(QMainWindow* MainWindow)
{
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QString::fromLatin1("MainWindow"));
    MainWindow->resize(1200, 600);
    MainWindow->setPalette(dark_window_palette());
    MainWindow->setStyleSheet(QString::fromLatin1("background-color: rgb(85, 87, 83);"));

    action_open = make_action(MainWindow, "action_open");
    action_open->setIcon(icon_from("Open"));
    action_save = make_action(MainWindow, "action_save");
    action_save->setIcon(icon_from("Save"));
    action_export_pcap = make_action(MainWindow, "action_export_pcap");
    action_start = make_action(MainWindow, "action_start");
    QIcon startIcon = icon_from("Start");
    add_icon_file(startIcon, "Start2", QIcon::Disabled, QIcon::Off);
    action_start->setIcon(startIcon);
    action_stop = make_action(MainWindow, "action_stop");
    QIcon stopIcon = icon_from("Stop");
    add_icon_file(stopIcon, "Stop", QIcon::Normal, QIcon::On);
    add_icon_file(stopIcon, "Stop2", QIcon::Disabled, QIcon::Off);
    add_icon_file(stopIcon, "Stop", QIcon::Disabled, QIcon::On);
    action_stop->setIcon(stopIcon);
    action_clear = make_action(MainWindow, "action_clear");
    action_clear->setIcon(icon_from("Clear"));
    actionExit_E = make_action(MainWindow, "actionExit_E");

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QString::fromLatin1("centralwidget"));
    verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName(QString::fromLatin1("verticalLayout"));
    // -1 keeps the style's default for the left and right margins.
    verticalLayout->setContentsMargins(-1, 0, -1, 0);
    // The Transfers View is what one reads a capture by: it has the centre to itself, and the
    // Data View sits in a dock at the bottom beside the Activity dock.
    treeView_RawData = new LiveTreeView(centralwidget);
    treeView_RawData->setObjectName(QString::fromLatin1("treeView_RawData"));
    treeView_RawData->setSizePolicy(expanding(treeView_RawData));
    treeView_RawData->setLayoutDirection(Qt::LeftToRight);
    verticalLayout->addWidget(treeView_RawData);
    treeView_Data = new LiveTreeView(centralwidget);
    treeView_Data->setObjectName(QString::fromLatin1("treeView_Data"));
    treeView_Data->setSizePolicy(expanding(treeView_Data));
    MainWindow->setCentralWidget(centralwidget);

    menubar = new QMenuBar(MainWindow);
    menubar->setObjectName(QString::fromLatin1("menubar"));
    menubar->setGeometry(QRect(0, 0, 1200, 22));
    menubar->setPalette(dark_menu_palette());
    menu_F = new QMenu(menubar);
    menu_F->setObjectName(QString::fromLatin1("menu_F"));
    menu_F->setPalette(dark_menu_palette());
    menu_T = new QMenu(menubar);
    menu_T->setObjectName(QString::fromLatin1("menu_T"));
    menuHelp = new QMenu(menubar);
    menuHelp->setObjectName(QString::fromLatin1("menuHelp"));
    MainWindow->setMenuBar(menubar);

    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QString::fromLatin1("statusbar"));
    MainWindow->setStatusBar(statusbar);
    toolBar = new QToolBar(MainWindow);
    toolBar->setObjectName(QString::fromLatin1("toolBar"));
    toolBar->setMovable(false);
    toolBar->setAllowedAreas(Qt::TopToolBarArea);
    toolBar->setOrientation(Qt::Horizontal);
    MainWindow->addToolBar(Qt::TopToolBarArea, toolBar);

    menubar->addAction(menu_F->menuAction());
    menubar->addAction(menu_T->menuAction());
    menubar->addAction(menuHelp->menuAction());
    menu_F->addAction(action_open);
    menu_F->addAction(action_save);
    menu_F->addAction(action_export_pcap);
    menu_F->addAction(actionExit_E);
    menu_T->addAction(action_start);
    menu_T->addAction(action_stop);
    menu_T->addAction(action_clear);
    toolBar->addSeparator();
    toolBar->addAction(action_open);
    toolBar->addAction(action_save);
    toolBar->addAction(action_start);
    toolBar->addAction(action_stop);
    toolBar->addAction(action_clear);

    retranslateUi(MainWindow);

    QMetaObject::connectSlotsByName(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow)
{
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "MainWindow", nullptr));
    struct ActionTexts {
        QAction* action;
        const char* text;
        const char* shortcut; // nullptr: none
    };
    const ActionTexts actions[] = {
        { action_open, QT_TRANSLATE_NOOP("MainWindow", "Open"), "Ctrl+O" },
        { action_save, QT_TRANSLATE_NOOP("MainWindow", "Save"), "Ctrl+S" },
        { action_export_pcap, QT_TRANSLATE_NOOP("MainWindow", "Export as pcap…"), "Ctrl+E" },
        { action_start, QT_TRANSLATE_NOOP("MainWindow", "Start Trace"), "Ctrl+Shift+C" },
        { action_stop, QT_TRANSLATE_NOOP("MainWindow", "Stop Trace"), "Ctrl+Shift+P" },
        { action_clear, QT_TRANSLATE_NOOP("MainWindow", "Clear"), nullptr },
        { actionExit_E, QT_TRANSLATE_NOOP("MainWindow", "Exit"), "Ctrl+Q" },
    };
    for (const ActionTexts& entry : actions) {
        const QString text = QCoreApplication::translate("MainWindow", entry.text, nullptr);
        entry.action->setText(text);
        entry.action->setToolTip(text);
        if (entry.shortcut != nullptr)
            entry.action->setShortcut(QCoreApplication::translate("MainWindow", entry.shortcut, nullptr));
    }
    menu_F->setTitle(QCoreApplication::translate("MainWindow", "File", nullptr));
    menu_T->setTitle(QCoreApplication::translate("MainWindow", "Tools", nullptr));
    menuHelp->setTitle(QCoreApplication::translate("MainWindow", "Help", nullptr));
    toolBar->setWindowTitle(QCoreApplication::translate("MainWindow", "toolBar", nullptr));
}
