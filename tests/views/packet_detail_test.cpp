// SPDX-License-Identifier: BSD-3-Clause
// The packet detail dialog built from a Data View row: title, full payload text, size and the
// rows for which no dialog opens.
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "tests/views/paint_fixture.h"
#include "views/datadialog.h"
#include "views/packet_detail.h"

namespace
{

std::string hex_text(const std::vector<unsigned char>& bytes)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace

TEST(PacketDetail, DialogShowsPackageNumberAndPayloadAtHalfTheWindowSize)
{
    struct Case {
        QSize window;
        QSize dialog;
    };
    for (const Case c : { Case { QSize(800, 600), QSize(400, 300) }, Case { QSize(1001, 501), QSize(500, 250) } }) {
        PaintFixture f;
        QWidget window;
        window.resize(c.window);
        const QModelIndex row = f.addPairRow({ { code_field(19), i32_field(42) }, { code_field(3), i32_field(7) } },
            { { code_field(23), hex_field({ 0x01, 0x02 }) } });
        std::unique_ptr<DataDialog> dialog(create_packet_detail_dialog(row, &window));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Package 42");
        EXPECT_EQ(dialog->textBrowser()->toPlainText(), "01 02");
        EXPECT_EQ(dialog->size(), c.dialog) << "window " << c.window.width() << "x" << c.window.height();
        EXPECT_EQ(dialog->parentWidget(), &window);
    }
}

TEST(PacketDetail, LongPayloadIsShownInFull)
{
    PaintFixture f;
    QWidget window;
    std::vector<unsigned char> payload(1024);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<unsigned char>(i * 7);
    const QModelIndex row
        = f.addPairRow({ { code_field(19), i32_field(9) } }, { { code_field(23), hex_field(payload) } });
    std::unique_ptr<DataDialog> dialog(create_packet_detail_dialog(row, &window));
    ASSERT_NE(dialog, nullptr);
    const QString text = dialog->textBrowser()->toPlainText();
    EXPECT_EQ(text.size(), 1024 * 3 - 1);
    EXPECT_EQ(text.toStdString(), hex_text(payload));
}

TEST(PacketDetail, RowsWithoutPairsOpenWithAnEmptyTitleNumberOrText)
{
    PaintFixture f;
    QWidget window;
    const QModelIndex noInfo = f.addPairRow({}, { { code_field(23), hex_field({ 0xAB }) } });
    const QModelIndex noValues = f.addPairRow({ { code_field(19), i32_field(5) } }, {});

    std::unique_ptr<DataDialog> first(create_packet_detail_dialog(noInfo, &window));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Package ");
    EXPECT_EQ(first->textBrowser()->toPlainText(), "AB");

    std::unique_ptr<DataDialog> second(create_packet_detail_dialog(noValues, &window));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), "Package 5");
    EXPECT_EQ(second->textBrowser()->toPlainText(), "");
}

TEST(PacketDetail, NoDialogForRowsWithoutRecord)
{
    PaintFixture f;
    QWidget window;
    f.addPairRow({ { code_field(19), i32_field(1) } }, { { code_field(23), hex_field({ 1 }) } });
    const QModelIndex unreadable = f.addPairRow({}, pairs_filling_the_record(0x22));
    EXPECT_EQ(create_packet_detail_dialog(QModelIndex(), &window), nullptr);
    EXPECT_EQ(create_packet_detail_dialog(unreadable, &window), nullptr);
}

TEST(DataDialog, FormCarriesItsNamesStyleAndTexts)
{
    QWidget window;
    window.resize(640, 480);
    DataDialog dialog(&window);
    EXPECT_EQ(dialog.objectName(), "DataDialog");
    EXPECT_EQ(dialog.windowTitle(), "Data Disp");
    EXPECT_EQ(dialog.styleSheet(), "background-color: rgb(85, 87, 83);");
    EXPECT_EQ(dialog.size(), QSize(320, 240));
    auto* layout = dialog.findChild<QVBoxLayout*>("verticalLayout");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(0)->widget(), dialog.textBrowser());
    EXPECT_EQ(dialog.textBrowser()->objectName(), "textBrowser");

    char text[] = "<b>not markup</b>";
    dialog.dispCapData(text);
    EXPECT_EQ(dialog.textBrowser()->toPlainText(), "<b>not markup</b>");
    dialog.dispCapData(nullptr);
    EXPECT_EQ(dialog.textBrowser()->toPlainText(), "");

    DataDialog orphan(nullptr);
    EXPECT_EQ(orphan.size(), QSize(400, 300)) << "without a window to halve the form keeps its size";
}
