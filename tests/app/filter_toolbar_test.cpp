// SPDX-License-Identifier: BSD-3-Clause
// The filter toolbar against a replayed capture of a hub, a mouse behind it (SPLIT
// transactions) and a storage device: for each choice of boxes and check boxes, the word that
// is logged and applied, and the rows each view then shows, worked out independently from the
// unfiltered rows' attribute words.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "tests/app/window_test_support.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"

namespace
{

// Enough bus time at high speed for the hub, the mouse and the storage device to enumerate and
// for the mouse to be polled (NAKed) and the storage device to be read.
constexpr size_t kPackets = 60000;

// The filter rule on one attribute word, written out on its own: a shared kind bit hides the row,
// and so does another address or endpoint than a selected one (0xFF selects any).
bool passes(uint32_t attr, uint32_t word)
{
    if ((attr & word & 0xFFFFu) != 0)
        return false;
    const uint32_t address = word >> 24;
    const uint32_t endpoint = (word >> 16) & 0xFFu;
    if (address != 0xFF && (attr >> 24) != address)
        return false;
    return endpoint == 0xFF || ((attr >> 16) & 0xFFu) == endpoint;
}

// The rows a view must show under word: every row that passes and whose ancestors all pass.
std::vector<uint32_t> expected_ids(const std::vector<WalkedRow>& all, uint32_t word)
{
    std::vector<uint32_t> ids;
    int hiddenBelow = -1; // depth of the hidden ancestor whose subtree is being skipped
    for (const WalkedRow& row : all) {
        if (hiddenBelow >= 0 && row.depth > hiddenBelow)
            continue;
        hiddenBelow = -1;
        if (!passes(row.attr, word)) {
            hiddenBelow = row.depth;
            continue;
        }
        ids.push_back(row.id);
    }
    return ids;
}

std::vector<uint32_t> ids_of(const std::vector<WalkedRow>& rows)
{
    std::vector<uint32_t> ids;
    for (const WalkedRow& row : rows)
        ids.push_back(row.id);
    return ids;
}

std::string hex_word(uint32_t word)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", word);
    return text;
}

class FilterToolbarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drain_queues();
        window = std::make_unique<MainWindow>();
        window->show();
        write_capture_file(cwd.path() + "/hub.tavlo", generated_packets(Scenario::Mixed, Speed::High, 7, kPackets));
        answer_file_dialog(QString::fromStdString(cwd.path() + "/hub.tavlo"));
        trigger_action(window.get(), "action_open");
        ASSERT_TRUE(wait_for_views_to_settle());
        for (LargeTreeModel* model : filtered_models())
            unfiltered.push_back(walk_model(model));
        unfilteredParse = walk_model(enumerationViewModel);
        ASSERT_FALSE(unfilteredParse.empty()) << "the enumeration decoded no request";
    }
    void TearDown() override { window->close(); }

    static std::vector<LargeTreeModel*> filtered_models() { return { packageViewModel, transfersViewModel, dataViewModel }; }
    QCheckBox* box(const char* name) { return named_child<QCheckBox>(window.get(), name); }
    QLineEdit* edit(const char* name) { return named_child<QLineEdit>(window.get(), name); }

    // Checks the word in force and the rows of all four views against the unfiltered rows.
    void expect_views_under(uint32_t word)
    {
        EXPECT_EQ(hex_word(window->filterWord()), hex_word(word));
        const char* names[] = { "Package View", "Transfers View", "Data View" };
        for (size_t m = 0; m < 3; ++m) {
            SCOPED_TRACE(names[m]);
            EXPECT_EQ(filtered_models()[m]->filterAttr(), word);
            EXPECT_EQ(ids_of(walk_model(filtered_models()[m])), expected_ids(unfiltered[m], word));
        }
        EXPECT_EQ(ids_of(walk_model(enumerationViewModel)), ids_of(unfilteredParse))
            << "the Parse View is never filtered";
    }

    TempCwd cwd;
    std::unique_ptr<MainWindow> window;
    std::vector<std::vector<WalkedRow>> unfiltered; // Package, Transfers, Data View
    std::vector<WalkedRow> unfilteredParse;
};

} // namespace

TEST_F(FilterToolbarTest, EachChoiceLogsItsWordAndShowsTheRowsThatPass)
{
    struct Case {
        const char* what;
        std::vector<const char*> ticked;
        const char* address;
        const char* endpoint;
        uint32_t word;
    };
    const Case cases[] = {
        { "nothing chosen", {}, "", "", 0xFFFF0000u },
        { "SOF and NAK, address 5", { "cb_sof", "cb_nak" }, "5", "", 0x05FF1002u },
        { "SOF and NAK, address 2", { "cb_sof", "cb_nak" }, "2", "", 0x02FF1002u },
        { "endpoint 1", {}, "", "1", 0xFF010000u },
        { "address 0", {}, "0", "", 0x00FF0000u },
        { "SPLIT, PING, STALL and ERR", { "cb_split", "cb_ping", "cb_stall", "cb_err" }, "", "", 0xFFFFA021u },
    };
    // Every kind of row the cases rely on is in the capture: SOF, NAK, SPLIT, address 0, endpoint 1.
    for (uint32_t word : { 0xFFFF0002u, 0xFFFF1000u, 0xFFFF0001u, 0x00FF0000u, 0xFF010000u }) {
        EXPECT_NE(expected_ids(unfiltered[0], word).size(), unfiltered[0].size())
            << "no Package View row is hidden by " << hex_word(word);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : { "cb_sof", "cb_ping", "cb_split", "cb_nak", "cb_stall", "cb_err" })
            box(name)->setChecked(false);
        edit("le_addr")->setText(QString::fromLatin1(c.address));
        edit("le_ep")->setText(QString::fromLatin1(c.endpoint));
        LogCapture log;
        // Ticking a box applies the filter at once; with none to tick, one is toggled twice.
        if (c.ticked.empty()) {
            box("cb_sof")->setChecked(true);
            box("cb_sof")->setChecked(false);
        }
        for (const char* name : c.ticked)
            box(name)->setChecked(true);
        EXPECT_TRUE(log.contains(">>>attr_flag set:" + hex_word(c.word)));
        expect_views_under(c.word);
    }
}

TEST_F(FilterToolbarTest, TypingAppliesNothingUntilReturn)
{
    QLineEdit* address = edit("le_addr");
    address->setFocus();
    LogCapture log;
    QTest::keyClicks(address, QStringLiteral("3"));
    EXPECT_EQ(address->text().toStdString(), "3");
    EXPECT_FALSE(log.contains(">>>attr_flag set:"));
    EXPECT_EQ(window->filterWord(), 0xFFFF0000u);

    QTest::keyClick(address, Qt::Key_Return);
    expect_views_under(0x03FF0000u);
    // Emptying the box and pressing Return goes back to every address.
    address->clear();
    QTest::keyClick(address, Qt::Key_Return);
    expect_views_under(0xFFFF0000u);
}

TEST_F(FilterToolbarTest, PairListOffersTheRegisteredPairsAndAppliesAPick)
{
    box("cb_sof")->setChecked(true);
    QLineEdit* address = edit("le_addr");
    QLineEdit* endpoint = edit("le_ep");
    auto* popup = named_child<QListWidget>(window.get(), "addrPopup");
    ASSERT_NE(popup, nullptr);

    // A press on the endpoint box opens the list under the address box.
    QTest::mousePress(endpoint, Qt::LeftButton);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->pos(), address->mapToGlobal(QPoint(0, address->height())));
    ASSERT_GE(popup->count(), 2) << "the capture registered no address/endpoint pair";
    EXPECT_EQ(popup->item(0)->text().toStdString(), "all");
    EXPECT_EQ(popup->count(), DataParse->addrEpPairs.size() + 1);
    const QRegularExpression pairText(QStringLiteral("^address:(\\d+)\tendpoint:(\\d+)$"));
    for (int i = 1; i < popup->count(); ++i) {
        const QRegularExpressionMatch match = pairText.match(popup->item(i)->text());
        ASSERT_TRUE(match.hasMatch()) << popup->item(i)->text().toStdString();
        // The pair was seen: some Package View row carries it.
        const uint32_t selector = match.captured(1).toUInt() << 24 | match.captured(2).toUInt() << 16;
        bool carried = false;
        for (const WalkedRow& row : unfiltered[0])
            carried = carried || (row.attr & 0xFFFF0000u) == selector;
        EXPECT_TRUE(carried) << popup->item(i)->text().toStdString();
    }

    // Picking the last pair fills both boxes and applies it with the ticked kinds.
    const int last = popup->count() - 1;
    const QRegularExpressionMatch picked = pairText.match(popup->item(last)->text());
    popup->setCurrentRow(last);
    // The entry keeps its pair: a registry emptied meanwhile (a new capture) changes nothing.
    DataParse->addrEpPairs.clear();
    emit popup->itemClicked(popup->item(last));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(address->text(), picked.captured(1));
    EXPECT_EQ(endpoint->text(), picked.captured(2));
    EXPECT_FALSE(address->hasFocus() || endpoint->hasFocus());
    expect_views_under(picked.captured(1).toUInt() << 24 | picked.captured(2).toUInt() << 16 | 0x0002u);

    // "all" empties both boxes and keeps the ticked kinds.
    QTest::mousePress(address, Qt::LeftButton);
    popup->setCurrentRow(0);
    emit popup->itemClicked(popup->item(0));
    EXPECT_TRUE(address->text().isEmpty());
    EXPECT_TRUE(endpoint->text().isEmpty());
    expect_views_under(0xFFFF0002u);
}

// A filter says it is on: the tool bar and the status bar name it, opening another capture keeps
// it and says so, and a view it empties says how many rows it hides; off, all of that goes.
TEST_F(FilterToolbarTest, AFilterThatIsOnSaysSo)
{
    auto* toolLabel = named_child<QLabel>(window.get(), "filterToolLabel");
    // The label's entry in the tool bar: on a narrow screen the label itself may sit in the bar's
    // overflow menu.
    auto* toolEntry = named_child<QAction>(window.get(), "action_filter_state");
    auto* statusLabel = named_child<QLabel>(window.get(), "filterStatusLabel");
    auto* note = named_child<QLabel>(window.get(), "treeView_RawData_hiddenRows");
    ASSERT_TRUE(toolLabel && toolEntry && statusLabel && note);
    EXPECT_FALSE(toolEntry->isVisible());
    EXPECT_FALSE(statusLabel->isVisible());

    // An address no device of either capture has: the next file's views are all hidden.
    edit("le_addr")->setText(QStringLiteral("77"));
    QTest::keyClick(edit("le_addr"), Qt::Key_Return);
    box("cb_nak")->setChecked(true);
    const QString said = QStringLiteral("filtered: address 77, without NAK");
    EXPECT_TRUE(toolEntry->isVisible());
    EXPECT_EQ(toolLabel->text(), said);
    EXPECT_TRUE(statusLabel->isVisible());
    EXPECT_EQ(statusLabel->text(), said);
    // The address box itself is outlined, the endpoint box (any endpoint) is not.
    EXPECT_TRUE(edit("le_addr")->styleSheet().contains(QStringLiteral("#F0B400")));
    EXPECT_TRUE(edit("le_ep")->styleSheet().isEmpty());

    const std::string other = cwd.path() + "/other.tavlo";
    write_capture_file(other, generated_packets(Scenario::Mixed, Speed::Full, 3, 5000));
    answer_file_dialog(QString::fromStdString(other));
    trigger_action(window.get(), "action_open");
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("the filter stays on (") + said + ")"))
        << window->statusBar()->currentMessage().toStdString();
    ASSERT_EQ(transfersViewModel->rowCount(0), 0);
    ASSERT_GT(transfersViewModel->allTopLevelRows(), 0u);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
        QStringLiteral("%1 rows hidden by the filter")
            .arg(QLocale().toString(qulonglong(transfersViewModel->allTopLevelRows()))));

    edit("le_addr")->clear();
    QTest::keyClick(edit("le_addr"), Qt::Key_Return);
    EXPECT_EQ(toolLabel->text(), QStringLiteral("filtered: without NAK"));
    box("cb_nak")->setChecked(false);
    EXPECT_FALSE(toolEntry->isVisible());
    EXPECT_FALSE(statusLabel->isVisible());
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(edit("le_addr")->styleSheet().isEmpty());
    EXPECT_GT(transfersViewModel->rowCount(0), 0);
}
