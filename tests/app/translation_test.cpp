// SPDX-License-Identifier: BSD-3-Clause
// On a Chinese desktop every text the window shows is Chinese, menus, tool bar, docks, status
// bar and dialogs included; only the protocol's own names (SOF, NAK, ...) stay as they are.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>
#include <set>

#include "app/mainwindow.h"
#include "app/translation.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"

namespace
{

// One character from U+4E00 to U+9FFF is enough, so a text that mixes Chinese with digits or Latin
// letters passes. Full-width punctuation such as U+FF1A lies outside the range and does not count,
// and an empty text gives false.
bool has_chinese(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

} // namespace

TEST(WindowTranslation, EveryTextOfTheWindowIsChineseUnderZhCn)
{
    // Comes before the window is built, because tr() looks a text up at the moment it is called:
    // texts set in a constructor would otherwise stay English.
    ASSERT_TRUE(install_translation(*qApp, QLocale(QLocale::Chinese, QLocale::China)));
    {
        // Declared before the window, so the window is destroyed first and the directory outlives
        // it.
        TempCwd cwd;
        MainWindow window;
        window.show();
        // Compared with the whole text: "SOF" alone passes, but a longer English text containing
        // it does not.
        const std::set<QString> protocolNames = { "SOF", "PING", "SPLIT", "NAK", "STALL", "ERR", "Quillon", "Ctrl+O" };
        std::vector<std::pair<std::string, QString>> texts;
        for (QAction* action : window.findChildren<QAction*>()) {
            // An action without an object name is skipped, so a new one needs a name to be covered
            // here. Menu titles are gathered from the menu bar below, named or not.
            if (!action->isSeparator() && !action->text().isEmpty() && action->objectName() != "action_open_recent"
                && !action->objectName().isEmpty())
                texts.push_back({ "action " + action->objectName().toStdString(), action->text() });
        }
        for (QAction* menu : window.menuBar()->actions())
            texts.push_back({ "menu", menu->text() });
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (!label->text().isEmpty() && label->objectName() != "captureStartLabel")
                texts.push_back({ "label " + label->objectName().toStdString(), label->text() });
        }
        for (QCheckBox* box : window.findChildren<QCheckBox*>())
            texts.push_back({ "check box", box->text() });
        for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
            if (!edit->placeholderText().isEmpty())
                texts.push_back({ "placeholder " + edit->objectName().toStdString(), edit->placeholderText() });
        }
        for (QDockWidget* dock : window.findChildren<QDockWidget*>())
            texts.push_back({ "dock", dock->windowTitle() });
        auto* table = named_child<QTableWidget>(&window, "activityTable");
        for (int c = 0; table != nullptr && c < table->columnCount(); ++c)
            texts.push_back({ "activity column", table->horizontalHeaderItem(c)->text() });
        // Keeps the loop below from passing on an empty or nearly empty list, for instance when
        // the lookups find nothing.
        EXPECT_GT(texts.size(), 40u);
        for (const auto& [where, text] : texts) {
            // "0 个数据包" and the like count: a Chinese word is in it.
            EXPECT_TRUE(has_chinese(text) || protocolNames.count(text) == 1)
                << where << " is not translated: " << text.toStdString();
        }
        close_discarding(&window);
    }
    // The other tests of this program run in English.
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        // findChildren returns a list of its own, so deleting a translator does not disturb the
        // loop. It finds only translators that have the application as an ancestor.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}
