// SPDX-License-Identifier: BSD-3-Clause
// The lazy item model behind each tree view: every row lives in a hierarchy store (a node entry in
// the mapped index file, its record in the mapped value file or, for a packet's own rows, built
// from the packet file when it is read; its id in the children table), and every question a view
// asks is answered from the store when it is asked. Nothing is cached.
//
// Rules of use:
// - Threads: the consumer thread calls only the three append operations. Everything else runs on
//   the GUI thread: the views' reads, update_data_rows, setFilterAttr, setTopLevelWindow, clear, deleteFile
//   and the destructor.
// - Locks: m_mutex serialises the appends with clear, setFilterAttr, setTopLevelWindow and
//   deleteFile; those four
//   emit the model's notifications while they hold it. update_data_rows and the reads do not take
//   it (a view reacting to a notification would deadlock on it, and the appends take it for every
//   row); they rely on the store's own locks, and every node entry is written through the store's
//   locked writers, so a read never copies a half-written entry. Lock order: m_mutex, then one
//   store lock.
// - Announced rows: rowCount of the root counts only the top-level rows the views have been told of
//   (by a reset or by update_data_rows), so the model stays consistent with its notifications;
//   the model keeps their ids, so that index() of a top-level row reads no store;
//   rowCount(int) gives the store's live count, which the refresh timer compares against. Child
//   rows are never announced; they are counted live.
// - Ownership: the model owns its store and index; the append operations take over both lists.
// - Hand-over: data(Qt::UserRole) returns the address of m_readBuf (kRecordCapacity bytes) holding the row's
//   record, valid until the next data() call on this model; a row whose record cannot be read
//   comes with a buffer whose first byte is 0.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/datainfo.h"
#include "records/row_record.h"
#include "storage/attr_word.h"
#include "storage/hierarchy_storage.h"
#include "views/row_handle.h"
#include "views/time_reference.h"

static_assert(kRecordCapacity == static_cast<int>(kHsMaxRecord), "the store takes every record a row makes");

class LargeTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // The filter word every model starts with: no kind hidden, any address, any endpoint.
    static constexpr uint32_t kShowAllFilter = kAttrNoAddress;

    // Rows that could not be stored, for one cause ("the row files cannot grow: No space left
    // on device"). The first loss of each cause is logged once; later ones are only counted.
    struct LostRows {
        std::string cause;
        uint64_t count;
    };
    // The losses since the model was made or last cleared, one entry per cause in the order
    // the causes first came. Any thread.
    std::vector<LostRows> lostRows() const;
    // All rows lost, whatever the cause. Any thread.
    uint64_t lostRowCount() const;

    // Model over "data/package.tavlo" and "data/index.tavlo" (the Transfers View's files).
    explicit LargeTreeModel(QObject* parent = nullptr);
    // Model over "data/<valueFile>" and "data/<indexFile>", both created empty.
    LargeTreeModel(const char* valueFile, const char* indexFile, QObject* parent = nullptr);
    // Empties and closes a store that deleteFile left in place (the emptied files stay).
    ~LargeTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    // Invalid for a top-level row, an unknown node or a parent the filter hides.
    QModelIndex parent(const QModelIndex& child) const override;
    // Root: the announced top-level rows; a node: its visible children, counted live.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Always 1.
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // True for the root; else the node's hasChildren flag (false for an unknown node).
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: an empty string; Qt::UserRole: the qulonglong address of m_readBuf holding the
    // row's record; invalid for anything else or an unknown node.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The header text for section 0, horizontal, DisplayRole; invalid otherwise.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // For a row whose record is built on reading: its record source and reference (what
    // build_packet_record builds it from), true. False for a stored row or an unknown one.
    bool builtRecordOf(const QModelIndex& index, uint32_t* source, uint64_t* ref) const;
    // The attribute word of the row at index (0 for an invalid index or an unknown node).
    uint32_t attrOf(const QModelIndex& index) const;

    // Live number of visible children of a node id (0: the top-level rows), announced or not.
    int rowCount(int parentId) const;
    // Copies the node entry of id into *node; false when the node does not exist.
    bool getNode(long long id, NodeMeta* node) const;
    // Adds the entry's node to its parent's children; ignored for a negative parent id.
    void addNode(NodeMeta* node);
    // Builds the record of a row into m_recordBuf and m_recordLen; consumes both lists.
    // Only for the append operations, under m_mutex.
    void compositeData_KV(kvLinkedList* Infos, kvLinkedList* Values);

    // Sets the text headerData shows.
    void set_header_data(QString text);
    // Empties the model: both files truncated, ids from 1, no last rows; the filter word stays.
    void clear();
    // Removes both files; afterwards the model is empty and appends are dropped.
    void deleteFile();
    // Applies a filter word (one model reset).
    void setFilterAttr(unsigned int filterAttr);
    // Announces the top-level rows the views have not been told of, up to row count - 1; nothing
    // when count is not greater than first. The timer passes its last count and the live count.
    void update_data_rows(int first, int count);

    // True while the row at index is open: appended by appendOpenRowPar and not yet completed,
    // so its record may still change. Any thread.
    bool isOpenRow(const QModelIndex& index) const;
    // How many of the first `rows` visible top-level rows come before the oldest open one (all
    // of them when none is open): the rows whose text is final. Any thread but the appender's.
    int settledRows(int rows) const;
    // Tells the views (dataChanged) of the announced top-level rows that completed since the last
    // call, so that they paint their final text. GUI thread, at the refresh tick.
    void update_completed_rows();

    // The filter word in force.
    uint32_t filterAttr() const { return m_filterAttr; }

    // The last id of a window without end.
    static constexpr uint32_t kNoWindowEnd = 0xFFFFFFFFu;
    // Shows only the top-level rows whose node ids lie in firstId .. lastId (both included),
    // whatever the filter word shows of them, in one reset; rows appended later show while their
    // ids are in it. Ids ascend with the top-level rows, so the window is one stretch of them.
    void setTopLevelWindow(uint32_t firstId, uint32_t lastId);
    // Shows every top-level row again (one reset; nothing when no window is set).
    void clearTopLevelWindow();
    bool hasTopLevelWindow() const { return m_windowFirstId != 0 || m_windowLastId != kNoWindowEnd; }
    // Node id of an announced top-level row (0 for a row outside them).
    uint32_t topLevelId(int row) const;

    // What the rows' time fields read from, as the delegates paint them (the records keep the
    // time from the capture's start). The views repaint themselves after a change.
    void setTimeReference(const TimeReference& reference) { m_timeReference = reference; }
    const TimeReference& timeReference() const { return m_timeReference; }
    // Top-level rows appended since the model was made or last cleared, shown or hidden by the
    // filter (what "N rows hidden" counts against). Any thread.
    uint64_t allTopLevelRows() const { return m_allTopLevelRows.load(std::memory_order_relaxed); }
    // Bytes of the two row files in use (what a capture costs on disk, less the room reserved
    // ahead); 0 without files.
    uint64_t rowFileBytes() const { return hs_get_used_bytes(m_store); }

    // Sees every row an append stores, as the append builds it: its node id, its parent's id
    // (0 for a top-level row), its attribute word and its record bytes (valid during the call),
    // and an open row once more, with the same ids, when completeRow gives it its final record.
    // Called on the appending thread under m_mutex. For the tests that hold the rows read back
    // against the rows as they were appended; set it before the first append.
    using AppendObserver
        = std::function<void(uint32_t id, uint32_t parentId, uint32_t attr, const unsigned char* record, int len)>;
    void setAppendObserver(AppendObserver observer) { m_appendObserver = std::move(observer); }

public slots:
    // Appends a top-level row (consumer thread, called directly). Null lists end the process.
    // Returns a handle on the row (no row when it was dropped).
    RowHandle appendRowPar_KV_P(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag = 0);
    // Appends a top-level row whose text is not final yet (a transfer that has not ended): it is
    // open until completeRow. Its attribute word is final from the start, so filters hold it
    // where they will hold its final text. Returns a handle as appendRowPar_KV_P does.
    RowHandle appendOpenRowPar(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag);
    // Gives the open row of handle its final record (both lists consumed) and ends its being
    // open; its children stay. False when the handle names no open row of the store as it is
    // now (lists released), or when the record cannot be stored (counted as a lost row; the row
    // keeps its open text but is no longer open: nothing will change it).
    bool completeRow(const RowHandle& row, kvLinkedList* Infos, kvLinkedList* Values);
    // Appends a row under the row of parent, whichever rows came after it; dropped (lists
    // released) when parent names no row or one from before the last clear. Returns a handle
    // on the new row. Null lists end the process.
    RowHandle appendRowUnder_KV_P(
        const RowHandle& parent, kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag);
    // Appends a row under the latest top-level row; dropped when there is none.
    void appendRowSub_KV_P(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag);
    // Appends a row under the latest sub row, whichever top-level row that is under; dropped when
    // there is none.
    void appendRowSubSub_KV_P(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag);

    // A packet's row whose record is built when a view reads it (a record source and the
    // packet's reference, decoder/packet_records.h), appended as the three operations above
    // append theirs: top-level, under the latest top-level row, under a given row.
    RowHandle appendRefRowPar(uint32_t source, uint64_t ref, uint32_t attrFlag);
    void appendRefRowSub(uint32_t source, uint64_t ref, uint32_t attrFlag);
    RowHandle appendRefRowUnder(const RowHandle& parent, uint32_t source, uint64_t ref, uint32_t attrFlag);

private:
    // No node entry: a seek of 0 is the index file's header, never an entry.
    static constexpr uint64_t kNoEntry = kHsNoParentSeek;

    void openStore(const char* valueFile, const char* indexFile);
    void closeStore();
    // Builds the row's record and stores the row under the entry at parentSeek (kNoEntry: a
    // top-level row), then lists it under its parent. The new entry's seek, or kNoEntry when the
    // row is dropped (logged, counted as lost). With checkLists a null list drops the row too,
    // before anything is stored.
    uint64_t appendRow(uint64_t parentSeek, kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag,
        const char* operation, bool checkLists);

    // appendRow for a row built on reading; no record is made (unless an observer watches).
    uint64_t appendRefRow(uint64_t parentSeek, uint32_t source, uint64_t ref, uint32_t attrFlag);
    // Lets the packet file know that the rows built from it are gone. Under m_mutex.
    void forgetRefRows();
    uint64_t m_refRows = 0; // rows built on reading that the store holds; guarded by m_mutex
    // Top-level rows appended since construction or clear, whatever the filter; written under
    // m_mutex, read by any thread.
    std::atomic<uint64_t> m_allTopLevelRows { 0 };
    // The index of a stored node (invalid when its parent's list does not hold it).
    QModelIndex indexOfNode(const NodeMeta& node) const;
    // Counts the row the store just refused (errno says why); kNoEntry.
    uint64_t refuseRow();
    // Gives the stored row its id and lists it under its parent; its entry's seek.
    uint64_t placeRow(const HsAppendedNode& placed, uint32_t attrFlag);

    HierarchyStorage* m_store = nullptr;
    HierarchyIndexStorage* m_index = nullptr;
    unsigned char m_recordBuf[kRecordCapacity]; // guarded by m_mutex
    int m_recordLen = 0; // guarded by m_mutex
    std::mutex m_mutex;
    // Counts one row lost for cause, logging the first of each cause; any thread.
    void countLostRow(const std::string& cause);
    mutable std::mutex m_lostLock; // guards m_lost; taken alone or inside m_mutex
    std::vector<LostRows> m_lost;
    uint32_t m_totalRows = 0; // root count read at construction, for the log
    int m_nextId = 1; // guarded by m_mutex
    uint32_t m_filterAttr = kShowAllFilter; // written under m_mutex on the GUI thread
    uint64_t m_lastParSeek = kNoEntry; // guarded by m_mutex
    uint64_t m_lastSubSeek = kNoEntry; // guarded by m_mutex
    bool m_parentLost = false; // the latest top-level append failed; guarded by m_mutex
    bool m_subLost = false; // the latest sub row (or its parent) was lost; guarded by m_mutex
    uint64_t m_generation = 1; // counts clears and file deletions; guarded by m_mutex
    QString m_headerText; // GUI thread
    std::unique_ptr<unsigned char[]> m_readBuf; // kRecordCapacity bytes; GUI thread
    int m_shownRows = 0; // top-level rows announced to the views; GUI thread only
    // Ids of the announced top-level rows, in row order: the views ask for every one of them at
    // each relayout, which then reads this array instead of the children table under its lock.
    // GUI thread, changed together with m_shownRows.
    std::vector<uint32_t> m_shownIds;
    // The top-level window (setTopLevelWindow); 0 .. kNoWindowEnd: every row. GUI thread.
    uint32_t m_windowFirstId = 0;
    uint32_t m_windowLastId = kNoWindowEnd;
    // Rows of the store's visible top-level list before the window, and up to its end (-1 while
    // the window has no end), found again at each reset, since the filter word changes them.
    int m_windowRow = 0;
    int m_windowEnd = -1;
    // Visible top-level rows of the store with ids below id (a binary search).
    int visibleRowsBelow(uint32_t id) const;
    // Finds m_windowRow and m_windowEnd for the store's visible list as it is now.
    void placeWindow();
    // Live top-level rows inside the window.
    int windowedTopLevelRows() const;
    // Sets the announced top-level rows to the first `rows` visible ones (m_shownRows and
    // m_shownIds). GUI thread.
    void announceRows(int rows);
    AppendObserver m_appendObserver; // set before the first append, then only called

    // Open top-level rows: node ids, ascending with their rows (ids only grow), so the first is
    // the oldest; and the ids of rows completed since the GUI last took them, as a range
    // (m_completedLow 0: none). Guarded by m_openLock, which is taken alone or inside m_mutex.
    mutable std::mutex m_openLock;
    std::vector<uint32_t> m_openIds;
    uint32_t m_completedLow = 0;
    uint32_t m_completedHigh = 0;
    // Forgets every open and completed row (a clear or a file deletion). Under m_mutex.
    void forgetOpenRows();
    TimeReference m_timeReference; // GUI thread
};
