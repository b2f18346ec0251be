// SPDX-License-Identifier: BSD-3-Clause
// The main window as built: actions, menus, tool bar content, filter widgets, palettes and
// status bar, before any command has run.
#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QFile>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

#include "app/mainwindow.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"

namespace
{

class WindowStructureTest : public ::testing::Test
{
protected:
    void SetUp() override { window = std::make_unique<MainWindow>(); }
    void TearDown() override { window->close(); }

    QAction* action(const char* name) { return named_child<QAction>(window.get(), name); }

    TempCwd cwd; // the window makes its pipe in the working directory
    std::unique_ptr<MainWindow> window;
};

QImage as_argb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The picture an icon shows in one mode and state, at the size of the resource images.
QImage icon_image(const QIcon& icon, QIcon::Mode mode, QIcon::State state)
{
    return as_argb(icon.pixmap(QSize(48, 48), mode, state).toImage());
}

// The icon resource rendered as the window's icons render it: the SVG drawing at 48 pixels.
QImage resource_image(const char* path)
{
    const QString file = QString::fromLatin1(path);
    return QFile::exists(file) ? as_argb(QIcon(file).pixmap(QSize(48, 48)).toImage()) : QImage();
}

// One line per tool-bar entry: "|" for a separator, "[text]" for a check box, the text of a
// label or of a plain action, "edit:NAME" for a line edit.
std::vector<std::string> describe_tool_bar(QToolBar* bar)
{
    std::vector<std::string> lines;
    for (QAction* entry : bar->actions()) {
        QWidget* widget = bar->widgetForAction(entry);
        if (entry->isSeparator())
            lines.push_back("|");
        else if (auto* box = qobject_cast<QCheckBox*>(widget))
            lines.push_back("[" + box->text().toStdString() + "]");
        else if (auto* label = qobject_cast<QLabel*>(widget))
            lines.push_back(label->text().toStdString());
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            lines.push_back("edit:" + edit->objectName().toStdString());
        else
            lines.push_back(entry->text().toStdString());
    }
    return lines;
}

std::vector<std::string> action_names(const QList<QAction*>& actions)
{
    std::vector<std::string> names;
    for (QAction* entry : actions)
        names.push_back(entry->objectName().toStdString());
    return names;
}

} // namespace

TEST_F(WindowStructureTest, ActionsCarryTextsShortcutsAndIcons)
{
    struct Case {
        const char* name;
        const char* text;
        const char* shortcut;
        const char* icon; // Normal, Off; nullptr: none
    };
    const Case cases[] = {
        { "action_open", "Open", "Ctrl+O", ":/icons/icon/Open.svg" },
        { "action_save", "Save", "Ctrl+S", ":/icons/icon/Save.svg" },
        { "action_start", "Start Trace", "Ctrl+Shift+C", ":/icons/icon/Start.svg" },
        { "action_stop", "Stop Trace", "Ctrl+Shift+P", ":/icons/icon/Stop.svg" },
        { "action_clear", "Clear", "", ":/icons/icon/Clear.svg" },
        { "action_export_pcap", "Export as pcap…", "Ctrl+E", nullptr },
        { "actionExit_E", "Exit", "Ctrl+Q", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* entry = action(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text().toStdString(), c.text);
        EXPECT_EQ(entry->toolTip().toStdString(), c.text);
        EXPECT_EQ(entry->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
        if (c.icon == nullptr) {
            EXPECT_TRUE(entry->icon().isNull());
            continue;
        }
        const QImage expected = resource_image(c.icon);
        ASSERT_FALSE(expected.isNull()) << "resource missing: " << c.icon;
        EXPECT_EQ(icon_image(entry->icon(), QIcon::Normal, QIcon::Off), expected);
    }
}

TEST_F(WindowStructureTest, ToolBarIconsAreDrawingsSharpAtTwiceTheScale)
{
    for (const char* name : { "action_open", "action_save", "action_start", "action_stop", "action_clear" }) {
        SCOPED_TRACE(name);
        // A 48-pixel bitmap is never scaled up by QIcon: only a drawing gives 96 pixels at 200 %.
        EXPECT_EQ(action(name)->icon().pixmap(QSize(96, 96)).size(), QSize(96, 96));
    }
}

TEST_F(WindowStructureTest, TraceIconsHaveTheirDisabledTwins)
{
    const QImage start2 = resource_image(":/icons/icon/Start2.svg");
    const QImage stop = resource_image(":/icons/icon/Stop.svg");
    const QImage stop2 = resource_image(":/icons/icon/Stop2.svg");
    ASSERT_FALSE(start2.isNull());
    ASSERT_FALSE(stop2.isNull());
    EXPECT_EQ(icon_image(action("action_start")->icon(), QIcon::Disabled, QIcon::Off), start2);
    const QIcon stopIcon = action("action_stop")->icon();
    EXPECT_EQ(icon_image(stopIcon, QIcon::Disabled, QIcon::Off), stop2);
    EXPECT_EQ(icon_image(stopIcon, QIcon::Normal, QIcon::On), stop);
    EXPECT_EQ(icon_image(stopIcon, QIcon::Disabled, QIcon::On), stop);
}

TEST_F(WindowStructureTest, OnlyStartTraceIsOfferedAtStart)
{
    EXPECT_TRUE(action("action_start")->isEnabled());
    EXPECT_FALSE(action("action_stop")->isEnabled());
    EXPECT_TRUE(action("action_open")->isEnabled());
    EXPECT_TRUE(action("action_save")->isEnabled());
    EXPECT_TRUE(action("action_clear")->isEnabled());
}

TEST_F(WindowStructureTest, MenusHoldTheirActionsInOrder)
{
    QMenuBar* bar = window->menuBar();
    std::vector<std::string> titles;
    for (QAction* entry : bar->actions())
        titles.push_back(entry->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string> { "File", "Edit", "View", "Tools", "Help" }));

    EXPECT_EQ(action_names(named_child<QMenu>(window.get(), "menu_F")->actions()),
        (std::vector<std::string> {
            "action_open", "action_open_recent", "action_save", "action_export_pcap", "actionExit_E" }));
    EXPECT_EQ(action_names(named_child<QMenu>(window.get(), "menu_edit")->actions()),
        (std::vector<std::string> { "action_copy", "action_copy_hex", "action_find", "action_find_next",
            "action_find_previous", "action_goto" }));
    EXPECT_EQ(action_names(named_child<QMenu>(window.get(), "menu_T")->actions()),
        (std::vector<std::string> { "action_start", "action_stop", "action_clear" }));
    const QList<QAction*> help = named_child<QMenu>(window.get(), "menuHelp")->actions();
    ASSERT_EQ(help.size(), 1);
    EXPECT_EQ(help[0]->text().toStdString(), "About");
}

TEST_F(WindowStructureTest, ToolBarHoldsActionsThenTheThreeFilterGroups)
{
    QToolBar* bar = named_child<QToolBar>(window.get(), "toolBar");
    ASSERT_NE(bar, nullptr);
    const std::vector<std::string> expected = { "|", "Open", "Save", "Start Trace", "Stop Trace", "Clear", "|",
        "Token Filter:", "[SOF]", "[PING]", "[SPLIT]", "|", "HandShake Filter:", "[NAK]", "[STALL]", "[ERR]", "|",
        "Address Filter:", "edit:le_addr", "edit:le_ep", "|", "", "Clear Time Range" };
    EXPECT_EQ(describe_tool_bar(bar), expected);
    EXPECT_FALSE(bar->isMovable());
    EXPECT_EQ(bar->allowedAreas(), Qt::TopToolBarArea);
    EXPECT_EQ(window->toolBarArea(bar), Qt::TopToolBarArea);
    EXPECT_EQ(bar->windowTitle().toStdString(), "toolBar");
    for (const char* name : { "cb_sof", "cb_ping", "cb_split", "cb_nak", "cb_stall", "cb_err" })
        EXPECT_FALSE(named_child<QCheckBox>(window.get(), name)->isChecked()) << name;
}

TEST_F(WindowStructureTest, AddressAndEndpointBoxesShareOneValidator)
{
    QLineEdit* addr = named_child<QLineEdit>(window.get(), "le_addr");
    QLineEdit* ep = named_child<QLineEdit>(window.get(), "le_ep");
    ASSERT_NE(addr, nullptr);
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(addr->placeholderText().toStdString(), "Input Addr");
    EXPECT_EQ(ep->placeholderText().toStdString(), "Input Ep");
    auto* validator = qobject_cast<const QIntValidator*>(addr->validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(ep->validator(), validator);
    EXPECT_EQ(validator->bottom(), 0);
    EXPECT_EQ(validator->top(), 100);
    for (QLineEdit* edit : { addr, ep }) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_TRUE(edit->text().isEmpty());
        EXPECT_EQ(edit->minimumWidth(), 100);
        EXPECT_EQ(edit->maximumWidth(), 100);
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
            EXPECT_EQ(edit->palette().color(group, QPalette::PlaceholderText), QColor(Qt::white));
    }

    // Typed text is held to 0..100: the box accepts 100 and refuses 101.
    int position = 0;
    QString text = QStringLiteral("100");
    EXPECT_EQ(validator->validate(text, position), QValidator::Acceptable);
    text = QStringLiteral("101");
    EXPECT_NE(validator->validate(text, position), QValidator::Acceptable);

    QListWidget* popup = named_child<QListWidget>(window.get(), "addrPopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isHidden());
    EXPECT_EQ(popup->width(), 200);
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(WindowStructureTest, CentralViewsAndStatusBar)
{
    auto* layout = named_child<QVBoxLayout>(window.get(), "verticalLayout");
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins().top(), 0);
    EXPECT_EQ(layout->contentsMargins().bottom(), 0);
    // The Transfers View has the centre to itself; the Data View is the bottom dock's, to the
    // left of the Activity dock.
    QWidget* central = layout->itemAt(0)->widget();
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->objectName().toStdString(), "treeView_RawData");
    auto* dataDock = named_child<QDockWidget>(window.get(), "dataDock");
    ASSERT_NE(dataDock, nullptr);
    EXPECT_EQ(dataDock->widget(), named_child<QWidget>(window.get(), "treeView_Data"));
    EXPECT_EQ(dataDock->windowTitle().toStdString(), "Data View");
    EXPECT_EQ(window->dockWidgetArea(dataDock), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(named_child<QDockWidget>(window.get(), "activityDock")), Qt::BottomDockWidgetArea);

    QLabel* status = named_child<QLabel>(window.get(), "statusLabel");
    QProgressBar* progress = named_child<QProgressBar>(window.get(), "progressBar");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(status->parentWidget(), window->statusBar());
    EXPECT_EQ(progress->parentWidget(), window->statusBar());
    EXPECT_EQ(status->text().toStdString(), "Ready: Start Trace or Open a capture");
    EXPECT_TRUE(progress->isHidden());
    EXPECT_TRUE(progress->isTextVisible());
}

TEST_F(WindowStructureTest, DarkPaletteAndTitle)
{
    const QPalette palette = window->palette();
    const QColor background(85, 87, 83);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), background);
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Base), background);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(127, 127, 127));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Light), QColor(Qt::white));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::PlaceholderText), QColor(255, 255, 255, 128));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::PlaceholderText), QColor(0, 0, 0, 128));
    // The menu bar's own texts are black; its style sheet paints them white.
    EXPECT_EQ(window->menuBar()->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(window->menuBar()->palette().color(QPalette::Active, QPalette::Window), background);

    // The product name alone until a capture is shown; the maker's address is the About box's.
    const QString address = QString::fromLatin1(kMakerWebAddress);
    EXPECT_TRUE(address.startsWith(QStringLiteral("https://"))) << kMakerWebAddress;
    EXPECT_FALSE(address.contains(QLatin1Char(' '))) << kMakerWebAddress;
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon"));
}
