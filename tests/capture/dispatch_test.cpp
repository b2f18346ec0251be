// SPDX-License-Identifier: BSD-3-Clause
// The dispatch of decoded rows into the four models: packet sequences fed through the real
// decoder (and a few result codes with hand-filled slots), compared by the rows each model
// holds afterwards and at which level, and the status text sent per decoder result.
#include <algorithm>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstring>

#include "capture/dispatch.h"
#include "decoder/dataparse.h"
#include "decoder/device_catalog.h"
#include "decoder/packet_check.h"
#include "decoder/time_text.h"
#include "tests/capture/pipeline_fixture.h"

namespace
{

using namespace usb;

// One thing that happens to the dispatch.
struct Step {
    Bytes packet; // fed through data_handler
    int code = -1; // when >= 0: a decoder result dispatched by hand, with one packet row in the slots
    bool end = false; // the capture ends (parse_end_handler)
};

Step pkt(Bytes bytes)
{
    return Step { std::move(bytes), -1, false };
}

Step result_with_row(int code)
{
    return Step { {}, code, false };
}

Step end_of_capture()
{
    return Step { {}, -1, true };
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A configuration (wTotalLength 32) with one interface and bulk endpoints 0x81 and 0x02 of 64 bytes.
const Bytes kConfig = { 9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 8, 6, 0x50, 0, 7, 5, 0x81, 2, 64, 0, 0, 7, 5,
    0x02, 2, 64, 0, 0 };
const Bytes kDevice = { 18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1 };

// GET_DESCRIPTOR (configuration) to address 3 with its data and status stages: packets 1 to 9.
std::vector<Step> configure_address_3()
{
    return { pkt(token(PID_SETUP, 3, 0)), pkt(data(PID_DATA0, request(0x80, 6, 0x0200, 0, 32))),
        pkt(handshake(PID_ACK)), pkt(token(PID_IN, 3, 0)), pkt(data(PID_DATA1, kConfig)), pkt(handshake(PID_ACK)),
        pkt(token(PID_OUT, 3, 0)), pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)) };
}

// The Transfers View outline of configure_address_3().
std::vector<std::string> configure_outline()
{
    return { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]", "0.0.0 Setup", "0.0.1 Data0",
        "0.0.2 Ack", "0.1 IN Transaction [03000800]", "0.1.0 In", "0.1.1 Data1", "0.1.2 Ack",
        "0.2 OUT Transaction [03000800]", "0.2.0 Out", "0.2.1 Data1", "0.2.2 Ack" };
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct AssemblyCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> transfers; // Transfers View outline (pipeline_fixture.h)
    int packetRows; // Package View: top-level rows, each with exactly one child
    int dataRows; // Data View: top-level rows, no children
    int parseTables; // Enumeration View: top-level rows
};

void PrintTo(const AssemblyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Worked out by hand from the decoder's result codes (a token waits for the packet after it; a
// transaction closes at its handshake or at the next token; a transfer runs while it is in
// state 4 or 8) and the attribute word (kind bit, handshake bit, address << 24, endpoint << 16;
// a transaction row's handshake bit is its state's). An IN to endpoint 0 without a SETUP
// stands on its own (transaction mode); any other endpoint's runs a transfer.
const AssemblyCase kAssemblyCases[] = {
    { "transaction-mode-in-nak", { pkt(token(PID_IN, 6, 0)), pkt(handshake(PID_NAK)) },
        { "0 IN Transaction [06001000]", "0.0 In", "0.1 Nak" }, 2, 0, 0 },
    // The second IN answers 0xE3: it closes the first transaction (its row goes under the next
    // one) and the NAK's 0x62 puts the NAK under the transaction it closes.
    { "token-closes-and-opens-0x03-handshake-closes-0x02",
        { pkt(token(PID_IN, 6, 0)), pkt(data(PID_DATA0, { 1, 2, 3, 4 })), pkt(token(PID_IN, 6, 0)),
            pkt(handshake(PID_NAK)) },
        { "0 IN Transaction [06008000]", "0.0 In", "0.1 Data0", "1 IN Transaction [06001000]", "1.0 In", "1.1 Nak" }, 4,
        0, 0 },
    // Fails under the literal rule: with neither data nor handshake there is no transaction
    // value, and the transaction would be released.
    { "unanswered-token-is-shown-with-its-start-fields", { pkt(token(PID_IN, 6, 0)), pkt(sof(1)) },
        { "0 IN Transaction [06008008]", "0.0 In" }, 2, 0, 0 },
    // A PING and its handshake are a transaction row of their own.
    { "ping-transaction-is-shown", { pkt(token(PID_PING, 5, 2)), pkt(handshake(PID_ACK)) },
        { "0 PING Transaction [05020800]", "0.0 Ping", "0.1 Ack" }, 2, 0, 0 },
    // Rows queued while no transaction info is pending are discarded at the end bit and do not
    // reach the next transaction.
    { "rows-without-transaction-info-are-discarded",
        { result_with_row(0x60), result_with_row(0x62), pkt(token(PID_IN, 6, 0)), pkt(handshake(PID_NAK)) },
        { "0 IN Transaction [06001000]", "0.0 In", "0.1 Nak" }, 2, 0, 0 },
    // Transfer mode, and (fails under the literal rule) a bulk transfer ended by a zero-length
    // packet has collected no value: it is shown with its "State".
    { "control-read-then-zero-length-bulk-in",
        configure_address_3()
            + std::vector<Step> { pkt(token(PID_IN, 3, 1)), pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)) },
        configure_outline()
            + std::vector<std::string> { "1 BULK Transfer [03010000]", "1.0 IN Transaction [03010800]", "1.0.0 In",
                "1.0.1 Data1", "1.0.2 Ack" },
        12, 1, 5 },
    // Fails under the literal rule: a SETUP to another device would end the NAKed bulk transfer
    // (one transfer for the whole bus), and at the end of the capture both open transfers would
    // be dropped. Each goes on until the end shows it, oldest first, with its own transactions.
    { "open-transfers-are-shown-at-the-end-of-the-capture",
        configure_address_3()
            + std::vector<Step> { pkt(token(PID_IN, 3, 1)), pkt(handshake(PID_NAK)), pkt(token(PID_SETUP, 4, 0)),
                pkt(data(PID_DATA0, request(0x00, 5, 7, 0, 0))), pkt(handshake(PID_ACK)), end_of_capture() },
        configure_outline()
            + std::vector<std::string> { "1 BULK Transfer [03010000]", "1.0 IN Transaction [03011000]", "1.0.0 In",
                "1.0.1 Nak", "2 CTRL Transfer [04000000]", "2.0 SETUP Transaction [04000800]", "2.0.0 Setup",
                "2.0.1 Data0", "2.0.2 Ack" },
        14, 0, 6 },
    // Fails under the literal rule: an interrupt IN of another device between the stages of a
    // control transfer would join it (and its data become the control transfer's). The control
    // transfer started first and is listed first, although the interrupt transfer ended first.
    { "another-devices-transaction-stays-out-of-a-control-transfer",
        { pkt(token(PID_SETUP, 3, 0)), pkt(data(PID_DATA0, request(0x00, 5, 7, 0, 0))), pkt(handshake(PID_ACK)),
            pkt(token(PID_IN, 5, 1)), pkt(data(PID_DATA0, { 1, 2 })), pkt(handshake(PID_ACK)), pkt(token(PID_IN, 3, 0)),
            pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)) },
        { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]", "0.0.0 Setup", "0.0.1 Data0", "0.0.2 Ack",
            "0.1 IN Transaction [03000800]", "0.1.0 In", "0.1.1 Data1", "0.1.2 Ack", "1 Transfer [05010000]",
            "1.0 IN Transaction [05010800]", "1.0.0 In", "1.0.1 Data0", "1.0.2 Ack" },
        9, 1, 1 },
    // Fails under the literal rule: the first transfer would carry the address of the SETUP
    // that ends it (04000000), which belongs to the next transfer. Each device's control
    // transfer is its own: the first, cut short by its own device's next SETUP, ends "Failed".
    { "transfer-ended-by-setup-keeps-its-own-address",
        { pkt(token(PID_SETUP, 3, 0)), pkt(data(PID_DATA0, request(0x80, 6, 0x0100, 0, 18))), pkt(handshake(PID_ACK)),
            pkt(token(PID_IN, 3, 0)), pkt(handshake(PID_NAK)), pkt(token(PID_SETUP, 3, 0)),
            pkt(data(PID_DATA0, request(0x00, 5, 7, 0, 0))), pkt(handshake(PID_ACK)), pkt(token(PID_IN, 3, 0)),
            pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)), pkt(token(PID_SETUP, 4, 0)),
            pkt(data(PID_DATA0, request(0x00, 5, 8, 0, 0))), pkt(handshake(PID_ACK)), pkt(token(PID_IN, 4, 0)),
            pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)) },
        { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]", "0.0.0 Setup", "0.0.1 Data0", "0.0.2 Ack",
            "0.1 IN Transaction [03001000]", "0.1.0 In", "0.1.1 Nak", "1 CTRL Transfer [03000000]",
            "1.0 SETUP Transaction [03000800]", "1.0.0 Setup", "1.0.1 Data0", "1.0.2 Ack",
            "1.1 IN Transaction [03000800]", "1.1.0 In", "1.1.1 Data1", "1.1.2 Ack", "2 CTRL Transfer [04000000]",
            "2.0 SETUP Transaction [04000800]", "2.0.0 Setup", "2.0.1 Data0", "2.0.2 Ack",
            "2.1 IN Transaction [04000800]", "2.1.0 In", "2.1.1 Data1", "2.1.2 Ack" },
        17, 0, 3 },
    // Fails under the literal rule: the IN transaction opens in transaction mode and the SETUP
    // that closes it answers in transfer mode; completed in the wrong mode it would be lost and
    // its two rows would end up under the last IN transaction.
    { "transaction-completes-in-the-mode-it-was-opened-in",
        { pkt(token(PID_IN, 6, 0)), pkt(data(PID_DATA0, { 1, 2, 3, 4 })), pkt(token(PID_SETUP, 5, 0)),
            pkt(data(PID_DATA0, request(0x00, 5, 7, 0, 0))), pkt(handshake(PID_ACK)), pkt(token(PID_IN, 5, 0)),
            pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)), pkt(token(PID_IN, 6, 0)), pkt(handshake(PID_NAK)) },
        { "0 IN Transaction [06008000]", "0.0 In", "0.1 Data0", "1 CTRL Transfer [05000000]",
            "1.0 SETUP Transaction [05000800]", "1.0.0 Setup", "1.0.1 Data0", "1.0.2 Ack",
            "1.1 IN Transaction [05000800]", "1.1.0 In", "1.1.1 Data1", "1.1.2 Ack", "2 IN Transaction [06001000]",
            "2.0 In", "2.1 Nak" },
        10, 0, 1 },
    // Transfer mode with 0x03: the unanswered IN is closed by the next IN (whose row opens the
    // next transaction); fails under the literal rule, which loses the unanswered one.
    { "transfer-mode-unanswered-in-then-0x03",
        { pkt(token(PID_SETUP, 3, 0)), pkt(data(PID_DATA0, request(0x80, 6, 0x0100, 0, 18))), pkt(handshake(PID_ACK)),
            pkt(token(PID_IN, 3, 0)), pkt(token(PID_IN, 3, 0)), pkt(data(PID_DATA1, kDevice)), pkt(handshake(PID_ACK)),
            pkt(token(PID_OUT, 3, 0)), pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)) },
        { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]", "0.0.0 Setup", "0.0.1 Data0", "0.0.2 Ack",
            "0.1 IN Transaction [03008008]", "0.1.0 In", "0.2 IN Transaction [03000800]", "0.2.0 In", "0.2.1 Data1",
            "0.2.2 Ack", "0.3 OUT Transaction [03000800]", "0.3.0 Out", "0.3.1 Data1", "0.3.2 Ack" },
        10, 0, 2 },
    // The end of the capture decodes the held-back IN and DATA0 and shows their transaction.
    { "end-decodes-held-back-packets-and-shows-the-open-transaction",
        { pkt(token(PID_IN, 6, 0)), pkt(data(PID_DATA0, { 1, 2, 3, 4 })), end_of_capture() },
        { "0 IN Transaction [06008000]", "0.0 In", "0.1 Data0" }, 2, 0, 0 },
    // At the end a held-back data packet of a running transfer is decoded without a transfer
    // event; its row must still go to its transaction, which the end then closes, and the
    // transfer is shown as failed. What comes after the end starts afresh: the late ACK has no
    // transaction, and an OUT to endpoint 0 without a SETUP stands on its own.
    { "end-queues-the-row-of-a-held-back-data-packet",
        { pkt(token(PID_SETUP, 3, 0)), pkt(data(PID_DATA0, request(0x80, 6, 0x0100, 0, 18))), pkt(handshake(PID_ACK)),
            pkt(token(PID_IN, 3, 0)), pkt(data(PID_DATA1, kDevice)), end_of_capture(), pkt(handshake(PID_ACK)),
            pkt(token(PID_OUT, 3, 0)), pkt(data(PID_DATA1, {})), pkt(handshake(PID_ACK)) },
        { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]", "0.0.0 Setup", "0.0.1 Data0", "0.0.2 Ack",
            "0.1 IN Transaction [03008000]", "0.1.0 In", "0.1.1 Data1", "1 OUT Transaction [03000800]", "1.0 Out",
            "1.1 Data1", "1.2 Ack" },
        8, 0, 1 },
};

kvLinkedList* text_list(const char* key, const char* value)
{
    kvLinkedList* list = create_kv_linked_list();
    kv_list_append(list, create_data_info(static_cast<int>(std::strlen(key)), key, D_TEXT, 0, 0),
        create_data_info(static_cast<int>(std::strlen(value)), value, D_TEXT, 0, 0));
    return list;
}

struct Levels {
    int top = 0;
    int children = 0;
    int deeper = 0;
};

Levels levels_of(LargeTreeModel& model)
{
    Levels levels;
    visit_model_rows(model, RowFields::Pairs, [&](const DumpedRow& row) {
        (row.path.size() == 1 ? levels.top : row.path.size() == 2 ? levels.children : levels.deeper)++;
    });
    return levels;
}

class AssemblyTest : public PipelineFixture, public ::testing::WithParamInterface<AssemblyCase>
{
protected:
    void run(const std::vector<Step>& steps)
    {
        stopConsumer();
        dataParse& parser = *io->parser;
        for (const Step& step : steps) {
            if (step.end) {
                io->parse_end_handler();
            } else if (step.code >= 0) {
                parser.viewPackageInfo = text_list("Package", "stray");
                parser.viewPackageValue = text_list("Stray", "row");
                parser.rowAttr = 0x09090000;
                if (step.code & PR_TRANSACTION_MODE)
                    io->transaction_handler(static_cast<unsigned char>(step.code & 0x7F));
                else
                    io->transfer_handler(static_cast<unsigned char>(step.code & 0x7F));
            } else {
                feed({ step.packet });
            }
        }
    }
};

TEST_P(AssemblyTest, RowsReachEachModelAtTheirLevel)
{
    const AssemblyCase& c = GetParam();
    run(c.steps);
    EXPECT_EQ(transferOutline(), c.transfers);

    const Levels packets = levels_of(*packageModel);
    EXPECT_EQ(packets.top, c.packetRows);
    EXPECT_EQ(packets.children, c.packetRows) << "one decoded child row per packet";
    EXPECT_EQ(packets.deeper, 0);
    const Levels data = levels_of(*dataModel);
    EXPECT_EQ(data.top, c.dataRows);
    EXPECT_EQ(data.children + data.deeper, 0);
    EXPECT_EQ(parseModel->rowCount(0), c.parseTables);
    EXPECT_TRUE(parseModel->rowCount(1) == 0 || c.parseTables == 0) << "Parse View tables have no children";
}

INSTANTIATE_TEST_SUITE_P(Sequences, AssemblyTest, ::testing::ValuesIn(kAssemblyCases),
    [](const ::testing::TestParamInfo<AssemblyCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

class DispatchTest : public PipelineFixture
{
};

// A nonzero result sends the packet count, at most once per interval while packets flow; the
// count a later result leaves pending goes out at the flush the consumer makes when the queues
// run dry. A result of 0 (a packet held back, or an SOF of a run) sends nothing.
TEST_F(DispatchTest, StatusTextFollowsNonzeroResultsAtMostOncePerInterval)
{
    stopConsumer();
    QSignalSpy status(io.get(), &interface_io::state_msg_snd);
    auto texts = [&status] {
        std::vector<std::string> all;
        for (const QList<QVariant>& emitted : status)
            all.push_back(emitted.at(0).toString().toStdString());
        status.clear();
        return all;
    };
    // The first result of the capture goes out at once.
    feed({ sof(1) }); // decoded at once: 0x60
    EXPECT_EQ(texts(), (std::vector<std::string> { "parsePackage: 1" }));
    // Held back or stored: nothing to send, nothing pending.
    feed({ sof(2), token(PID_IN, 5, 2) });
    io->flushStatus();
    EXPECT_EQ(texts(), std::vector<std::string> {});
    // SOF, IN and NAK results in a row: whatever went out meanwhile, the flush leaves the last
    // count shown, and no message repeats one before it.
    feed({ handshake(PID_NAK) });
    io->flushStatus();
    const std::vector<std::string> sent = texts();
    ASSERT_FALSE(sent.empty());
    EXPECT_LE(sent.size(), 3u);
    EXPECT_EQ(sent.back(), "parsePackage: 4");
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    io->flushStatus();
    EXPECT_EQ(texts(), std::vector<std::string> {}) << "a flush with nothing pending sends nothing";
}

// Many results within one interval send one message, not one each.
TEST_F(DispatchTest, StatusTextIsCoalescedWhilePacketsFlow)
{
    stopConsumer();
    QSignalSpy status(io.get(), &interface_io::state_msg_snd);
    std::vector<Bytes> packets;
    for (int i = 0; i < 2000; ++i) {
        packets.push_back(token(PID_IN, 5, 2));
        packets.push_back(handshake(PID_NAK));
    }
    QElapsedTimer clock;
    clock.start();
    feed(packets);
    const qint64 ms = clock.elapsed();
    io->flushStatus();
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last().at(0).toString().toStdString(),
        "parsePackage: " + std::to_string(io->parser->get_package_count()));
    EXPECT_GE(io->parser->get_package_count(), 3999u);
    // One at the start, one per whole interval that passed, and the flush.
    EXPECT_LE(status.size(), 2 + ms / interface_io::kStatusInterval.count());
}

// A damaged packet gets the decoder's log line and a Package View row of its own, without a
// child, which the ERR filter hides; the packets after it are decoded as if it had not come.
TEST_F(DispatchTest, RejectedPacketIsLoggedAndShownAsDamaged)
{
    Bytes damaged = token(PID_IN, 5, 0);
    damaged[2] ^= 0x80;
    feed({ damaged, token(PID_IN, 5, 0), handshake(PID_NAK) });
    EXPECT_TRUE(log.contains("unknown data[3]:"));
    const std::vector<std::string> packages = rows(packageModel.get());
    ASSERT_EQ(packages.size(), 5u) << testing::PrintToString(packages);
    // No child row and no packet number; the token after it is packet 1.
    EXPECT_EQ(packages[0], "0 [FFFF8000] Damaged=bad CRC5 | TimeStamp= 1.000 us    || Raw=69 05 50");
    EXPECT_EQ(packages[1].rfind("1 [05001008] Package=1 | TimeStamp= 2.000 us    | Delta= 0 ns    || Token=In", 0), 0u)
        << packages[1];
    EXPECT_EQ(transferOutline(), (std::vector<std::string> { "0 IN Transaction [05001000]", "0.0 In", "0.1 Nak" }));

    packageModel->setFilterAttr(LargeTreeModel::kShowAllFilter | 0x8000u);
    EXPECT_EQ(packageModel->rowCount(QModelIndex()), 2);
}

// A Data View row in full, as the model dump renders it: the packet number and direction, then
// the payload.
TEST_F(DispatchTest, DataViewRowCarriesThePayload)
{
    feed({ token(PID_IN, 5, 2), data(PID_DATA1, { 0xDE, 0xAD }), handshake(PID_ACK) });
    EXPECT_EQ(
        rows(dataModel.get()), (std::vector<std::string> { "0 [05020800] Package=2 | Dir=↑ || Data (2 bytes)=DE AD" }));
}

// A transfer that keeps running (a NAKed bulk endpoint) takes its place in the Transfers View
// with its first transaction, open, and its transactions follow under it as they complete, while
// transfers that start later are listed after it; the end of the capture gives it its final
// text in its place ("open": it never ended), with no end row of its own.
TEST_F(DispatchTest, RunningTransferIsPlacedWithItsFirstTransactionAndCompletedInPlace)
{
    const std::vector<Bytes> configure = { token(PID_SETUP, 3, 0), data(PID_DATA0, request(0x80, 6, 0x0200, 0, 32)),
        handshake(PID_ACK), token(PID_IN, 3, 0), data(PID_DATA1, kConfig), handshake(PID_ACK), token(PID_OUT, 3, 0),
        data(PID_DATA1, {}), handshake(PID_ACK) };
    const std::vector<Bytes> nakedIn = { token(PID_IN, 3, 1), handshake(PID_NAK) };
    const std::vector<Bytes> setAddress = { token(PID_SETUP, 4, 0), data(PID_DATA0, request(0x00, 5, 7, 0, 0)),
        handshake(PID_ACK), token(PID_IN, 4, 0), data(PID_DATA1, {}), handshake(PID_ACK) };
    const auto top = [this](int row) {
        for (const std::string& line : rows(transfersModel.get()))
            if (line.compare(0, std::to_string(row).size() + 1, std::to_string(row) + " ") == 0)
                return line;
        return std::string();
    };
    const auto openRows = [this] {
        transfersModel->update_data_rows(transfersModel->rowCount(QModelIndex()), transfersModel->rowCount(0));
        std::vector<int> open;
        for (int row = 0; row < transfersModel->rowCount(QModelIndex()); ++row)
            if (transfersModel->isOpenRow(transfersModel->index(row, 0)))
                open.push_back(row);
        return open;
    };
    feed(configure);
    EXPECT_EQ(transfersModel->rowCount(0), 1);
    feed({ token(PID_IN, 3, 1) });
    EXPECT_EQ(transfersModel->rowCount(0), 1) << "no transaction of the bulk transfer has completed yet";
    feed({ handshake(PID_NAK) });
    ASSERT_EQ(transfersModel->rowCount(0), 2) << "placed with its first transaction";
    EXPECT_EQ(top(1).find("1 [03010000] BULK Transfer="), 0u) << top(1);
    EXPECT_NE(top(1).find("|| Addr=3 | Point=1 | State=open"), std::string::npos) << top(1);
    EXPECT_EQ(top(1).find("Package="), std::string::npos) << "its end is not known yet";
    EXPECT_EQ(openRows(), std::vector<int> { 1 });
    EXPECT_EQ(transfersModel->settledRows(2), 1) << "the rows before the open one are final";
    for (int i = 0; i < 3; ++i)
        feed(nakedIn);
    feed(setAddress);
    ASSERT_EQ(transfersModel->rowCount(0), 3) << "another device's transfer is listed after it";
    EXPECT_EQ(top(2).find("2 [04000000] CTRL Transfer="), 0u) << top(2);
    EXPECT_NE(top(2).find("State=Success"), std::string::npos) << top(2);
    EXPECT_EQ(openRows(), std::vector<int> { 1 }) << "the control transfer ended";
    feed(nakedIn);

    // The control transfers completed too: the views hear of them at the next tick.
    QSignalSpy changed(transfersModel.get(), &QAbstractItemModel::dataChanged);
    transfersModel->update_completed_rows();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 2);
    changed.clear();
    io->parse_end_handler();
    EXPECT_EQ(openRows(), std::vector<int> {});
    EXPECT_EQ(transfersModel->settledRows(3), 3);
    transfersModel->update_completed_rows();
    ASSERT_EQ(changed.size(), 1) << "the views hear of the row that completed";
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 1);
    transfersModel->update_completed_rows();
    EXPECT_EQ(changed.size(), 1) << "and only once";

    // Five NAKed polls, packets 10 to 25; the control transfer's packets 18 to 23 came in between.
    const std::string lastIndex = std::to_string(9 + 2 * 5 + setAddress.size());
    char duration[kTimeTextCapacity];
    format_time_text((std::stoull(lastIndex) - 10) * 1000, duration);
    const std::string final = top(1);
    EXPECT_EQ(final.substr(final.find(" Package=")),
        " Package=10 ~ " + lastIndex + " | Duration=" + duration + " | Dir=↑ || In=69 | Addr=3 | Point=1 | State=open")
        << final;
    std::vector<std::string> children;
    for (const std::string& line : transferOutline())
        if (line.compare(0, 2, "1.") == 0 && std::count(line.begin(), line.end(), '.') == 1)
            children.push_back(line);
    EXPECT_EQ(children,
        (std::vector<std::string> { "1.0 IN Transaction [03011000]", "1.1 IN Transaction [03011000]",
            "1.2 IN Transaction [03011000]", "1.3 IN Transaction [03011000]", "1.4 IN Transaction [03011000]" }))
        << "its transactions, and no end row";

    // The address filter holds the row as it held it while it was open.
    transfersModel->setFilterAttr((4u << 24) | (0xFFu << 16));
    EXPECT_EQ(transfersModel->rowCount(QModelIndex()), 1);
    transfersModel->setFilterAttr((3u << 24) | (1u << 16));
    ASSERT_EQ(transfersModel->rowCount(QModelIndex()), 1);
    EXPECT_NE(top(0).find("BULK Transfer="), std::string::npos) << top(0);
}

// The decoder's device catalog learns a control transfer once it has ended (its data and its
// state are known only then), whatever other transfer stays open around it; a transfer whose
// status stage was never acknowledged teaches it nothing.
TEST_F(DispatchTest, DeviceCatalogLearnsAControlTransferWhenItEnds)
{
    const DeviceCatalog& catalog = *io->parser->deviceCatalog;
    const auto devices = [&] { return catalog.snapshot().devices(); };
    // A hub's status poll, NAKed: its transfer stays open to the end.
    feed({ token(PID_IN, 1, 1), handshake(PID_NAK) });
    const uint64_t before = catalog.generation();
    feed({ token(PID_SETUP, 0, 0), data(PID_DATA0, request(0x80, 6, 0x0100, 0, 18)), handshake(PID_ACK),
        token(PID_IN, 0, 0), data(PID_DATA1, kDevice), handshake(PID_ACK) });
    EXPECT_TRUE(devices().empty()) << "the control transfer has not ended";
    EXPECT_EQ(catalog.generation(), before);
    feed({ token(PID_OUT, 0, 0), data(PID_DATA1, {}), handshake(PID_ACK) });
    ASSERT_EQ(devices().size(), 1u) << "learned once it has ended";
    EXPECT_GT(catalog.generation(), before);
    EXPECT_EQ(devices()[0].dn_vendor, 0x1234);
    EXPECT_EQ(devices()[0].dn_descriptorPackage, 3u) << "the package of its SETUP";
    // SET_ADDRESS 5 without an acknowledged status stage: the device stays at 0.
    feed({ token(PID_SETUP, 0, 0), data(PID_DATA0, request(0x00, 5, 5, 0, 0)), handshake(PID_ACK), token(PID_IN, 0, 0),
        handshake(PID_NAK) });
    EXPECT_EQ(devices()[0].dn_address, 0);
    feed({ token(PID_IN, 0, 0), data(PID_DATA1, {}), handshake(PID_ACK) });
    EXPECT_EQ(devices()[0].dn_address, 5) << "moved once the status stage was taken";
}

// A babbling device: one IN answered by data packets without end and no handshake. Neither the
// decoder's hold-back queue nor the open transaction keeps them all: past kHeldPacketLimit rows
// the transaction is shown and its packets follow under it as they come, and the handshake
// that finally ends it closes it with its end row.
TEST_F(DispatchTest, BabblingDeviceIsShownInsteadOfHeld)
{
    const int babble = 3000;
    feed({ token(PID_IN, 6, 0) });
    for (int i = 0; i < babble; ++i) {
        feed({ data(i % 2 ? PID_DATA1 : PID_DATA0, { static_cast<unsigned char>(i), 0x55 }) });
        ASSERT_LE(PrePackageGetSize(), 16) << "packet " << i;
    }
    // Rows under the transaction, as the model dump renders them.
    const auto children = [this] {
        size_t n = 0;
        for (const std::string& line : rows(transfersModel.get()))
            n += line.compare(0, 4, "  0.") == 0;
        return n;
    };
    ASSERT_EQ(transfersModel->rowCount(0), 1) << "shown before its end";
    EXPECT_GE(children(), static_cast<size_t>(babble - 16)) << "the packets decoded so far are under it";
    EXPECT_TRUE(log.contains(
        "transaction held " + std::to_string(kHeldPacketLimit) + " packets: shown now, the rest follow as they come"));
    feed({ handshake(PID_ACK) });
    EXPECT_EQ(PrePackageGetSize(), 0);
    EXPECT_EQ(transfersModel->rowCount(0), 1);
    // The IN, every data packet, the ACK, and the end row.
    EXPECT_EQ(children(), static_cast<size_t>(1 + babble + 1 + 1));
    EXPECT_EQ(packageModel->rowCount(0), 1 + babble + 1);
    const std::vector<std::string> lines = rows(transfersModel.get());
    EXPECT_EQ(lines[0].find("0 [0600"), 0u) << lines[0];
    EXPECT_NE(lines.back().find("Package=1 ~ " + std::to_string(babble + 2)), std::string::npos) << lines.back();
}

} // namespace
