// SPDX-License-Identifier: BSD-3-Clause
// The tree model over a real store, watched by Qt's model tester while rows arrive at three
// levels, are filtered, announced and cleared.
#include <QFile>
#include <QSignalSpy>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "decoder/packet_file.h"
#include "decoder/packet_records.h"
#include "records/row_record.h"
#include "storage/little_endian.h"
#include "tests/views/model_fixture.h"

namespace
{

uint64_t header_u64(const std::string& path, size_t offset)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char bytes[8] = {};
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    return in ? le_load_u64(bytes) : ~0ull;
}

} // namespace

TEST(LargeTreeModel, StartsEmptyWithItsFilesInData)
{
    ModelFixture f;
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_EQ(f.model.rowCount(0), 0);
    EXPECT_TRUE(f.model.hasChildren());
    EXPECT_EQ(f.model.columnCount(), 1);
    EXPECT_FALSE(f.model.getNode(1, nullptr));
    EXPECT_FALSE(f.model.index(0, 0).isValid());
    EXPECT_TRUE(QFile::exists("data/v.tavlo"));
    EXPECT_TRUE(QFile::exists("data/i.tavlo"));
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, DefaultConstructorUsesTheTransfersViewFiles)
{
    TempCwd cwd;
    LargeTreeModel model;
    EXPECT_TRUE(QFile::exists("data/package.tavlo"));
    EXPECT_TRUE(QFile::exists("data/index.tavlo"));
}

TEST(LargeTreeModel, BuildsThreeLevelsUnderTheLatestRows)
{
    ModelFixture f;
    f.top("t1");
    f.top("t2");
    f.sub("s1");
    f.subSub("ss1");
    f.announce();

    ASSERT_EQ(f.model.rowCount(), 2);
    const QModelIndex t2 = f.model.index(1, 0);
    EXPECT_EQ(f.name(t2), "t2");
    EXPECT_EQ(t2.internalId(), 2u);
    EXPECT_EQ(f.node(t2).hasChildren, 1);
    EXPECT_EQ(f.node(t2).childFlag, 1);
    EXPECT_EQ(f.node(t2).childCount, 1u);
    EXPECT_FALSE(f.model.hasChildren(f.model.index(0, 0)));

    const QModelIndex s1 = f.model.index(0, 0, t2);
    ASSERT_TRUE(s1.isValid());
    EXPECT_EQ(f.name(s1), "s1");
    EXPECT_EQ(f.node(s1).row, 0u);
    EXPECT_EQ(f.node(s1).parentId, 2);
    EXPECT_EQ(f.model.parent(s1), t2);
    EXPECT_FALSE(f.model.parent(t2).isValid());

    const QModelIndex ss1 = f.model.index(0, 0, s1);
    EXPECT_EQ(f.name(ss1), "ss1");
    EXPECT_EQ(ss1.internalId(), 4u);
    EXPECT_EQ(f.model.parent(ss1), s1);

    // A sub-sub row before the new top-level row's first sub row joins the last sub row.
    f.top("t3");
    f.subSub("ss2");
    f.sub("s2");
    f.announce();
    EXPECT_EQ(f.model.rowCount(s1), 2);
    EXPECT_EQ(f.name(f.model.index(1, 0, s1)), "ss2");
    const QModelIndex t3 = f.model.index(2, 0);
    EXPECT_EQ(f.model.rowCount(t3), 1);
    EXPECT_EQ(f.name(f.model.index(0, 0, t3)), "s2");
    EXPECT_EQ(f.node(f.model.index(0, 0, t3)).row, 0u);
    EXPECT_EQ(f.failures.text(), "");
}

// A packet's rows built on reading: the Package View row with its built child (no entry of
// its own), a damaged packet's row without one, and a stored row beside them, watched by the
// model tester; each record is the one the packet file gives back for its source.
TEST(LargeTreeModel, PacketRowsAreBuiltOnReadingWithTheirChild)
{
    ModelFixture f;
    const unsigned char token[4] = { 0x69, 0x82, 0x01, 0x00 }; // IN to address 2, endpoint 3
    FiledPacketInfo info {};
    info.kind = FiledPacketKind::Token;
    info.number = 7;
    info.timestamp = 12345;
    info.len = sizeof token;
    const uint64_t tokenRef = packet_file_append(info, token);
    ASSERT_NE(tokenRef, 0u);
    const unsigned char damaged[3] = { 0x69, 0x00, 0x00 };
    info.kind = FiledPacketKind::Damaged;
    info.number = 0;
    info.len = sizeof damaged;
    const uint64_t damagedRef = packet_file_append(info, damaged);
    ASSERT_NE(damagedRef, 0u);

    f.model.appendRefRowPar(kPacketSourcePackageRowAndChild, tokenRef, 0x05020300);
    f.top("stored");
    f.model.appendRefRowPar(kPacketSourcePackageRow, damagedRef, 0x00FFFF80);
    f.announce();
    ASSERT_EQ(f.model.rowCount(), 3);

    // A record's bytes: the magic, both sections.
    const auto bytes_of = [](const unsigned char* buf) {
        if (!is_row_record(buf))
            return std::vector<unsigned char>();
        const size_t info = le_load_u16(buf + 2);
        return std::vector<unsigned char>(buf, buf + 6 + info + le_load_u16(buf + 4 + info));
    };
    const auto record = [&](const QModelIndex& index) {
        return bytes_of(reinterpret_cast<const unsigned char*>(
            static_cast<quintptr>(f.model.data(index, Qt::UserRole).toULongLong())));
    };
    const auto built = [&](uint32_t source, uint64_t ref) {
        std::vector<unsigned char> buf(kRecordCapacity, 0);
        EXPECT_GT(build_packet_record(source, ref, buf.data()), 0) << "source " << source;
        return bytes_of(buf.data());
    };
    const QModelIndex row = f.model.index(0, 0);
    ASSERT_TRUE(f.model.hasChildren(row));
    ASSERT_EQ(f.model.rowCount(row), 1);
    const QModelIndex child = f.model.index(0, 0, row);
    ASSERT_TRUE(child.isValid());
    EXPECT_NE(child.internalId(), row.internalId());
    EXPECT_EQ(f.model.parent(child), row);
    EXPECT_FALSE(f.model.hasChildren(child));
    EXPECT_EQ(f.model.rowCount(child), 0);
    EXPECT_EQ(f.model.attrOf(child), 0x05020300u) << "a built child has its row's attribute word";
    EXPECT_EQ(record(row), built(kPacketSourcePackageRow, tokenRef));
    EXPECT_EQ(record(child), built(kPacketSourcePackageChild, tokenRef));
    EXPECT_NE(record(row), record(child));
    EXPECT_FALSE(record(row).empty());

    EXPECT_EQ(f.name(f.model.index(1, 0)), "stored");
    const QModelIndex damagedRow = f.model.index(2, 0);
    EXPECT_FALSE(f.model.hasChildren(damagedRow));
    EXPECT_EQ(record(damagedRow), built(kPacketSourcePackageRow, damagedRef));
    EXPECT_EQ(f.model.attrOf(damagedRow), 0x00FFFF80u);

    // A reference that names no packet comes as an empty buffer, never another row's bytes.
    f.model.appendRefRowPar(kPacketSourcePackageRow, packet_file_used_bytes() + 1000, 0);
    f.announce();
    EXPECT_EQ(f.name(f.model.index(3, 0)), "");
    EXPECT_EQ(f.failures.text(), "");
}

// Rows appended under a row kept by its handle land there whatever came after it (transfers of
// different endpoints end in any order); a handle from before a clear is refused.
TEST(LargeTreeModel, AppendsUnderAKeptRowAfterLaterRows)
{
    ModelFixture f;
    const RowHandle early = f.top("early");
    const RowHandle first = f.under(early, "e1");
    f.top("later");
    f.sub("l1");
    f.under(first, "e1a");
    f.under(early, "e2");
    f.announce();
    ASSERT_EQ(f.model.rowCount(), 2);
    const QModelIndex e = f.model.index(0, 0);
    ASSERT_EQ(f.model.rowCount(e), 2);
    EXPECT_EQ(f.name(f.model.index(0, 0, e)), "e1");
    EXPECT_EQ(f.name(f.model.index(1, 0, e)), "e2");
    EXPECT_EQ(f.node(f.model.index(1, 0, e)).row, 1u);
    const QModelIndex e1 = f.model.index(0, 0, e);
    ASSERT_EQ(f.model.rowCount(e1), 1);
    EXPECT_EQ(f.name(f.model.index(0, 0, e1)), "e1a");
    const QModelIndex l = f.model.index(1, 0);
    ASSERT_EQ(f.model.rowCount(l), 1);
    EXPECT_EQ(f.name(f.model.index(0, 0, l)), "l1");

    f.model.clear();
    const RowHandle stale = f.under(early, "after clear");
    EXPECT_EQ(stale.rh_seek, 0u);
    EXPECT_EQ(f.model.rowCount(0), 0);
    EXPECT_FALSE(f.model.getNode(1, nullptr));
    EXPECT_EQ(f.under(RowHandle {}, "no row").rh_seek, 0u);
    EXPECT_EQ(f.failures.text(), "");
}

// An open row (a transfer that has not ended) stands where it was appended while later rows
// come after it and children under it; completing it changes its text in place, never its
// place, children or attribute word, and the views hear of it once, at the next tick.
TEST(LargeTreeModel, OpenRowCompletesInItsPlace)
{
    ModelFixture f;
    constexpr uint32_t kAddr3 = 0x03010000u;
    constexpr uint32_t kAddr4 = 0x04000000u;
    f.top("before", kAddr4);
    const RowHandle open
        = f.model.appendOpenRowPar(make_pairs(named_info("open")), make_pairs(named_values("open")), kAddr3);
    f.under(open, "child1", kAddr3);
    const RowHandle other
        = f.model.appendOpenRowPar(make_pairs(named_info("other")), make_pairs(named_values("other")), kAddr4);
    f.top("after", kAddr4);
    f.under(open, "child2", kAddr3);
    f.announce();
    ASSERT_EQ(f.model.rowCount(), 4);
    EXPECT_FALSE(f.model.isOpenRow(f.model.index(0, 0)));
    EXPECT_TRUE(f.model.isOpenRow(f.model.index(1, 0)));
    EXPECT_TRUE(f.model.isOpenRow(f.model.index(2, 0)));
    EXPECT_FALSE(f.model.isOpenRow(f.model.index(0, 0, f.model.index(1, 0)))) << "a child is never open";
    EXPECT_EQ(f.model.settledRows(4), 1);
    EXPECT_EQ(f.name(f.model.index(1, 0)), "open");

    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    f.model.update_completed_rows();
    EXPECT_EQ(changed.size(), 0) << "nothing completed yet";

    // The later open row completes first: the rows before the older one are still all that is final.
    ASSERT_TRUE(f.model.completeRow(other, make_pairs(named_info("other done")), make_pairs(named_values("x"))));
    EXPECT_EQ(f.model.settledRows(4), 1);
    ASSERT_TRUE(f.model.completeRow(open, make_pairs(named_info("open done")), make_pairs(named_values("y"))));
    EXPECT_EQ(f.model.settledRows(4), 4);
    EXPECT_FALSE(f.model.isOpenRow(f.model.index(1, 0)));
    EXPECT_FALSE(f.model.completeRow(open, make_pairs(named_info("again")), make_pairs(named_values("z"))))
        << "a completed row is not completed twice";

    EXPECT_EQ(f.name(f.model.index(0, 0)), "before");
    EXPECT_EQ(f.name(f.model.index(1, 0)), "open done");
    EXPECT_EQ(f.name(f.model.index(2, 0)), "other done");
    EXPECT_EQ(f.name(f.model.index(3, 0)), "after");
    const QModelIndex row = f.model.index(1, 0);
    ASSERT_EQ(f.model.rowCount(row), 2);
    EXPECT_EQ(f.name(f.model.index(0, 0, row)), "child1");
    EXPECT_EQ(f.name(f.model.index(1, 0, row)), "child2");

    f.model.update_completed_rows();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 2);
    f.model.update_completed_rows();
    EXPECT_EQ(changed.size(), 1);

    // The filter holds the completed row by the word it was placed with.
    f.model.setFilterAttr(kAddr3 | 0x00FF0000u);
    ASSERT_EQ(f.model.rowCount(), 1);
    EXPECT_EQ(f.name(f.model.index(0, 0)), "open done");
    f.model.setFilterAttr(kAddr4 | 0x00FF0000u);
    ASSERT_EQ(f.model.rowCount(), 3);
    EXPECT_EQ(f.model.settledRows(3), 3);

    // A row left open by a Clear is forgotten with it; its handle completes nothing.
    const RowHandle stale
        = f.model.appendOpenRowPar(make_pairs(named_info("cut")), make_pairs(named_values("cut")), kAddr4);
    EXPECT_EQ(f.model.settledRows(4), 3);
    f.model.clear();
    EXPECT_EQ(f.model.settledRows(0), 0);
    EXPECT_FALSE(f.model.completeRow(stale, make_pairs(named_info("late")), make_pairs(named_values("late"))));
    f.top("fresh", kAddr4);
    f.announce();
    EXPECT_EQ(f.model.settledRows(1), 1);
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, DropsChildRowsWithoutAParentSinceStartOrClear)
{
    ModelFixture f;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after construction" : "after clear");
        f.sub("orphan");
        f.subSub("orphan2");
        f.top("first");
        f.subSub("orphan3"); // still no sub row since the start or the clear
        f.announce();
        EXPECT_EQ(f.model.rowCount(0), 1);
        EXPECT_EQ(f.model.index(0, 0).internalId(), 1u);
        EXPECT_EQ(f.name(f.model.index(0, 0)), "first");
        EXPECT_FALSE(f.model.getNode(2, nullptr));
        EXPECT_FALSE(f.model.hasChildren(f.model.index(0, 0)));
        // Something for the clear to forget.
        f.sub("s");
        f.subSub("ss");
        f.model.clear();
    }
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, FilterHidesRowsAndTheirSubtrees)
{
    ModelFixture f;
    constexpr uint32_t kSof = 0x0002;
    f.top("t1");
    f.top("sof", kSof);
    f.sub("under-sof");
    f.top("t3");
    f.sub("hidden-child", kSof);
    f.sub("shown-child");
    f.announce();
    const QModelIndex underSof = f.model.index(0, 0, f.model.index(1, 0));
    ASSERT_EQ(f.name(underSof), "under-sof");

    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    f.model.setFilterAttr(0xFFFF0000u | kSof);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(f.model.rowCount(), 2);
    EXPECT_EQ(f.model.rowCount(0), 2);
    EXPECT_EQ(f.name(f.model.index(1, 0)), "t3");
    EXPECT_FALSE(f.model.index(2, 0).isValid());
    EXPECT_FALSE(f.model.parent(underSof).isValid());
    const QModelIndex t3 = f.model.index(1, 0);
    ASSERT_EQ(f.model.rowCount(t3), 1);
    EXPECT_EQ(f.name(f.model.index(0, 0, t3)), "shown-child");
    EXPECT_EQ(f.model.parent(f.model.index(0, 0, t3)), t3);

    f.model.setFilterAttr(LargeTreeModel::kShowAllFilter);
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(f.model.rowCount(), 3);
    EXPECT_EQ(f.model.rowCount(f.model.index(2, 0)), 2);
    EXPECT_EQ(f.failures.text(), "");
}

namespace
{

// The names of the announced top-level rows, in row order.
std::vector<std::string> top_names(ModelFixture& f)
{
    std::vector<std::string> names;
    for (int r = 0; r < f.model.rowCount(); ++r)
        names.push_back(f.name(f.model.index(r, 0)));
    return names;
}

} // namespace

TEST(LargeTreeModel, TopLevelWindowShowsOneStretchOfRowsUnderAnyFilter)
{
    ModelFixture f;
    constexpr uint32_t kNak = 0x0010;
    // Ids: a 1, b 2 (child 3), c 4, d 5, e 6 (child 7).
    f.top("a");
    f.top("b");
    f.sub("b-child");
    f.top("c", kNak);
    f.top("d");
    f.top("e");
    f.sub("e-child");
    f.announce();
    const uint32_t idOfB = f.model.topLevelId(1);
    const uint32_t idOfD = f.model.topLevelId(3);
    ASSERT_NE(idOfB, 0u);
    ASSERT_LT(idOfB, idOfD);
    EXPECT_EQ(f.model.topLevelId(5), 0u);

    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    f.model.setTopLevelWindow(idOfB, idOfD);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_TRUE(f.model.hasTopLevelWindow());
    EXPECT_EQ(top_names(f), (std::vector<std::string> { "b", "c", "d" }));
    EXPECT_EQ(f.model.rowCount(0), 3);
    // A child's parent is the windowed row, and a row outside the window has no index.
    const QModelIndex b = f.model.index(0, 0);
    ASSERT_EQ(f.model.rowCount(b), 1);
    const QModelIndex bChild = f.model.index(0, 0, b);
    EXPECT_EQ(f.name(bChild), "b-child");
    EXPECT_EQ(f.model.parent(bChild), b);
    EXPECT_FALSE(f.model.index(3, 0).isValid());

    // The filter word hides within the window; the window stays on its ids.
    f.model.setFilterAttr(0xFFFF0000u | kNak);
    EXPECT_EQ(top_names(f), (std::vector<std::string> { "b", "d" }));
    f.model.setFilterAttr(LargeTreeModel::kShowAllFilter);
    EXPECT_EQ(top_names(f), (std::vector<std::string> { "b", "c", "d" }));

    // Rows appended later lie past a closed window and stay out of it.
    f.top("f");
    EXPECT_EQ(f.model.rowCount(0), 3);
    f.announce();
    EXPECT_EQ(f.model.rowCount(), 3);

    f.model.clearTopLevelWindow();
    EXPECT_FALSE(f.model.hasTopLevelWindow());
    EXPECT_EQ(top_names(f), (std::vector<std::string> { "a", "b", "c", "d", "e", "f" }));
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, OpenEndedWindowFollowsAppendsAndClearForgetsIt)
{
    ModelFixture f;
    f.top("a");
    f.top("b");
    f.top("c");
    f.announce();
    f.model.setTopLevelWindow(f.model.topLevelId(1), LargeTreeModel::kNoWindowEnd);
    EXPECT_EQ(top_names(f), (std::vector<std::string> { "b", "c" }));
    f.top("d");
    EXPECT_EQ(f.model.rowCount(0), 3);
    f.announce();
    EXPECT_EQ(top_names(f), (std::vector<std::string> { "b", "c", "d" }));
    // A window whose ids hold no row shows nothing.
    f.model.setTopLevelWindow(100, 200);
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_EQ(f.model.rowCount(0), 0);

    f.model.clear();
    EXPECT_FALSE(f.model.hasTopLevelWindow());
    f.top("x");
    f.announce();
    EXPECT_EQ(top_names(f), (std::vector<std::string> { "x" }));
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, UpdateDataRowsAnnouncesWhatTheViewsDoNotKnow)
{
    struct Case {
        const char* what;
        int announcedBefore;
        int first;
        int count;
        int expectFirst; // -1: nothing announced
        int expectLast;
    };
    const Case cases[] = {
        { "the timer's usual step", 5, 5, 8, 5, 7 },
        { "no new rows", 5, 8, 8, -1, -1 },
        { "count below first", 5, 8, 5, -1, -1 },
        { "a reset showed them already", 8, 5, 8, -1, -1 },
        { "timer's count ahead of the views", 5, 7, 8, 5, 7 },
        { "count beyond the rows that exist", 5, 5, 20, 5, 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelFixture f;
        for (int i = 0; i < 8; ++i)
            f.top("r" + std::to_string(i));
        f.model.update_data_rows(0, c.announcedBefore);
        ASSERT_EQ(f.model.rowCount(), c.announcedBefore);

        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        f.model.update_data_rows(c.first, c.count);
        if (c.expectFirst < 0) {
            EXPECT_EQ(inserted.count(), 0);
            EXPECT_EQ(f.model.rowCount(), c.announcedBefore);
        } else {
            ASSERT_EQ(inserted.count(), 1);
            EXPECT_FALSE(inserted[0][0].toModelIndex().isValid());
            EXPECT_EQ(inserted[0][1].toInt(), c.expectFirst);
            EXPECT_EQ(inserted[0][2].toInt(), c.expectLast);
            EXPECT_EQ(f.model.rowCount(), c.expectLast + 1);
        }
        EXPECT_EQ(f.failures.text(), "");
    }
}

TEST(LargeTreeModel, RowCountOfTheRootWaitsForTheAnnouncement)
{
    ModelFixture f;
    f.top("a");
    f.top("b");
    EXPECT_EQ(f.model.rowCount(0), 2);
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_FALSE(f.model.index(0, 0).isValid());
    f.announce();
    EXPECT_EQ(f.model.rowCount(), 2);
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, DataHandsOverTheRecordInTheReadBuffer)
{
    ModelFixture f;
    f.top("alpha");
    f.top("beta");
    f.announce();
    const QModelIndex alpha = f.model.index(0, 0);
    const QModelIndex beta = f.model.index(1, 0);

    const QVariant display = f.model.data(alpha, Qt::DisplayRole);
    EXPECT_EQ(display.userType(), QMetaType::QString);
    EXPECT_TRUE(display.toString().isEmpty());

    const QVariant first = f.model.data(beta, Qt::UserRole);
    ASSERT_EQ(first.userType(), QMetaType::ULongLong);
    const std::vector<unsigned char> expected = pair_record(named_info("beta"), named_values("beta"));
    const auto* buf = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(first.toULongLong()));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + expected.size()), expected);

    // One shared buffer, overwritten by the next read.
    const QVariant second = f.model.data(alpha, Qt::UserRole);
    EXPECT_EQ(second.toULongLong(), first.toULongLong());
    EXPECT_EQ(f.name(alpha), "alpha");

    for (int role : { int(Qt::EditRole), int(Qt::ToolTipRole), int(Qt::UserRole) + 1 })
        EXPECT_FALSE(f.model.data(alpha, role).isValid()) << "role " << role;
    EXPECT_FALSE(f.model.data(QModelIndex(), Qt::UserRole).isValid());
}

TEST(LargeTreeModel, UnreadableRecordComesAsAnEmptyBuffer)
{
    ModelFixture f;
    f.top("readable");
    // A record as long as the read buffer is stored but never fits it.
    const std::vector<PairSpec> fullValues = pairs_filling_the_record(0x5A);
    ASSERT_EQ(pair_record({}, fullValues).size(), static_cast<size_t>(kRecordCapacity));
    f.model.appendRowPar_KV_P(make_pairs({}), make_pairs(fullValues), 0);
    f.announce();

    EXPECT_EQ(f.name(f.model.index(0, 0)), "readable");
    const QVariant full = f.model.data(f.model.index(1, 0), Qt::UserRole);
    ASSERT_TRUE(full.isValid());
    const auto* buf = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(full.toULongLong()));
    EXPECT_EQ(buf[0], 0) << "the bytes of the row read before must not show through";
}

TEST(LargeTreeModel, HeaderDataIsTheHeaderTextOnly)
{
    ModelFixture f;
    f.model.set_header_data("Transfers View");
    struct Case {
        int section;
        Qt::Orientation orientation;
        int role;
        bool shows;
    };
    const Case cases[] = {
        { 0, Qt::Horizontal, Qt::DisplayRole, true },
        { 1, Qt::Horizontal, Qt::DisplayRole, false },
        { 0, Qt::Vertical, Qt::DisplayRole, false },
        { 0, Qt::Horizontal, Qt::ToolTipRole, false },
    };
    for (const Case& c : cases) {
        const QVariant header = f.model.headerData(c.section, c.orientation, c.role);
        if (c.shows)
            EXPECT_EQ(header.toString(), "Transfers View");
        else
            EXPECT_FALSE(header.isValid()) << c.section << " " << c.orientation << " " << c.role;
    }
}

TEST(LargeTreeModel, ClearEmptiesFilesAndRestartsIdsButKeepsTheFilter)
{
    ModelFixture f;
    constexpr uint32_t kNak = 0x1000;
    f.model.setFilterAttr(0xFFFF0000u | kNak);
    f.top("a");
    f.sub("b");
    f.top("nak", kNak);
    f.announce();
    ASSERT_EQ(f.model.rowCount(), 1);

    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    f.model.clear();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_EQ(f.model.rowCount(0), 0);
    EXPECT_FALSE(f.model.getNode(1, nullptr));
    EXPECT_EQ(header_u64("data/v.tavlo", 16), kHsValueHeaderSize);
    EXPECT_EQ(header_u64("data/i.tavlo", 16), kHsIndexHeaderSize);
    EXPECT_EQ(f.model.filterAttr(), 0xFFFF0000u | kNak);

    f.top("nak-again", kNak);
    f.top("after");
    f.announce();
    ASSERT_EQ(f.model.rowCount(), 1);
    EXPECT_EQ(f.name(f.model.index(0, 0)), "after");
    EXPECT_EQ(f.model.index(0, 0).internalId(), 2u);
    NodeMeta first {};
    ASSERT_TRUE(f.model.getNode(1, &first));
    EXPECT_EQ(first.attrFlag, kNak);
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, DeleteFileRemovesBothFilesAndLaterAppendsAreDropped)
{
    ModelFixture f;
    f.top("a");
    f.sub("b");
    f.announce();
    const QModelIndex stale = f.model.index(0, 0);

    f.model.deleteFile();
    EXPECT_FALSE(QFile::exists("data/v.tavlo"));
    EXPECT_FALSE(QFile::exists("data/i.tavlo"));
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_FALSE(f.model.data(stale, Qt::UserRole).isValid());

    // The consumer may still deliver rows while the window closes.
    f.top("late");
    f.sub("late-sub");
    f.subSub("late-subsub");
    f.announce();
    EXPECT_EQ(f.model.rowCount(0), 0);
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_FALSE(QFile::exists("data/v.tavlo"));
    EXPECT_EQ(f.failures.text(), "");
}

TEST(LargeTreeModel, RowWithoutAListIsLostAndCountedAndItsSubRowsWithIt)
{
    ModelFixture f;
    f.top("first");
    // A top-level row without its info list is dropped: its sub row must not land under "first".
    f.model.appendRowPar_KV_P(nullptr, make_pairs({}), 0);
    f.sub("orphan");
    EXPECT_EQ(f.model.lostRowCount(), 2u);
    f.top("second");
    // A sub row without its value list is dropped; its parent and the rows after it stay.
    f.model.appendRowSub_KV_P(make_pairs({}), nullptr, 0);
    f.sub("child");
    EXPECT_EQ(f.model.lostRowCount(), 3u);
    f.announce();
    ASSERT_EQ(f.model.rowCount(), 2);
    const QModelIndex first = f.model.index(0, 0);
    const QModelIndex second = f.model.index(1, 0);
    EXPECT_EQ(f.name(first), "first");
    EXPECT_EQ(f.model.rowCount(first), 0);
    EXPECT_EQ(f.name(second), "second");
    ASSERT_EQ(f.model.rowCount(second), 1);
    EXPECT_EQ(f.name(f.model.index(0, 0, second)), "child");
    EXPECT_EQ(f.failures.text(), "");
}
