// SPDX-License-Identifier: BSD-3-Clause
// The lazy tree model: appends from the consumer thread, reads and notifications on the GUI thread,
// everything answered from the hierarchy store.
#include "views/largetreemodel.h"

#include "decoder/packet_file.h"
#include "decoder/packet_records.h"

#include <QDebug>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

const char kDefaultValueFile[] = "package.tavlo";
const char kDefaultIndexFile[] = "index.tavlo";
// File names are copied before a clear closes the store that owns them.
constexpr size_t kFileNameChars = 128;

void copy_file_name(const char* name, char* out)
{
    out[0] = '\0';
    if (name != nullptr) {
        std::strncpy(out, name, kFileNameChars - 1);
        out[kFileNameChars - 1] = '\0';
    }
}

uint32_t node_id_of(const QModelIndex& index)
{
    return static_cast<uint32_t>(index.internalId());
}

// A row built from the packet file without an entry of its own (the child of a Package View
// row, a transaction's packet row) has an index that carries its parent's id, this bit, and its
// place among the parent's built children (visible or not) above it.
constexpr quintptr kBuiltChildBit = quintptr(1) << 32;
constexpr int kBuiltSlotShift = 33;

bool is_built_child(const QModelIndex& index)
{
    return (index.internalId() & kBuiltChildBit) != 0;
}

int built_slot_of(const QModelIndex& index)
{
    return static_cast<int>(index.internalId() >> kBuiltSlotShift);
}

// A node's children built from the packet file (none for most), read once from its entry: the
// decoded child of a Package View row, or a filed transaction's packet rows.
struct BuiltChildren {
    explicit BuiltChildren(const NodeMeta& node)
        : m_node(node)
    {
        if (packet_source_has_child(node.recordSource))
            count = 1;
        else if (node.recordSource == kPacketSourceTransactionRow && packet_file_row(node.dataSeek, &m_row))
            count = m_row.count;
    }

    // The source, reference and attribute word of the child at slot (visible or not); false
    // when there is none.
    bool child(int slot, uint32_t* source, uint64_t* ref, uint32_t* attr) const
    {
        if (slot < 0 || slot >= count)
            return false;
        if (packet_source_has_child(m_node.recordSource)) {
            // Its packet's decoded child, with the row's attribute word as a child built while
            // decoding has.
            *source = packet_child_source(m_node.recordSource);
            *ref = m_node.dataSeek;
            *attr = m_node.attrFlag;
            return true;
        }
        *source = kPacketSourceTransfersRow;
        *ref = m_row.packet(slot);
        return packet_file_attr(*ref, attr);
    }

    // The slot of the visible child at row under filter word mask, or for a negative row the
    // number of visible children.
    int slotOfRow(int row, uint32_t mask) const
    {
        int visible = 0;
        for (int slot = 0; slot < count; ++slot) {
            uint32_t source = 0;
            uint64_t ref = 0;
            uint32_t attr = 0;
            if (!child(slot, &source, &ref, &attr) || hs_child_mask(attr, mask))
                continue;
            if (visible++ == row)
                return slot;
        }
        return row < 0 ? visible : -1;
    }

    int count = 0;

private:
    const NodeMeta& m_node;
    FiledRow m_row {};
};

} // namespace

LargeTreeModel::LargeTreeModel(QObject* parent)
    : LargeTreeModel(kDefaultValueFile, kDefaultIndexFile, parent)
{
}

LargeTreeModel::LargeTreeModel(const char* valueFile, const char* indexFile, QObject* parent)
    : QAbstractItemModel(parent)
{
    openStore(valueFile, indexFile);
    m_totalRows = hs_get_root_count(m_store);
    qDebug("m_totalRows = %u", m_totalRows);
    m_readBuf.reset(new unsigned char[kRecordCapacity]());
}

LargeTreeModel::~LargeTreeModel()
{
    if (m_store != nullptr || m_index != nullptr) {
        clear();
        closeStore();
    }
}

void LargeTreeModel::openStore(const char* valueFile, const char* indexFile)
{
    m_store = hs_create(valueFile);
    if (m_store == nullptr)
        return;
    hs_index_filter(m_store, m_filterAttr);
    m_index = hs_index_create(indexFile, m_store);
}

void LargeTreeModel::closeStore()
{
    forgetRefRows();
    hs_close(m_store);
    hs_index_close(m_index);
    m_store = nullptr;
    m_index = nullptr;
}

void LargeTreeModel::forgetRefRows()
{
    packet_file_release_rows(m_refRows);
    m_refRows = 0;
}

// ---- appends (consumer thread, under m_mutex) ----

void LargeTreeModel::compositeData_KV(kvLinkedList* Infos, kvLinkedList* Values)
{
    m_recordLen = compose_row_record(Infos, Values, m_recordBuf);
}

void LargeTreeModel::addNode(NodeMeta* node)
{
    if (node == nullptr || node->parentId < 0 || m_store == nullptr)
        return;
    hs_add_child(m_store, static_cast<uint32_t>(node->parentId), node->id, node->attrFlag);
}

void LargeTreeModel::countLostRow(const std::string& cause)
{
    std::lock_guard<std::mutex> lock(m_lostLock);
    for (LostRows& lost : m_lost) {
        if (lost.cause == cause) {
            ++lost.count;
            return;
        }
    }
    m_lost.push_back(LostRows { cause, 1 });
    qWarning("%s: row lost: %s (further rows lost for this reason are counted, not logged)",
        m_store != nullptr ? m_store->filename : "closed store", cause.c_str());
}

std::vector<LargeTreeModel::LostRows> LargeTreeModel::lostRows() const
{
    std::lock_guard<std::mutex> lock(m_lostLock);
    return m_lost;
}

uint64_t LargeTreeModel::lostRowCount() const
{
    std::lock_guard<std::mutex> lock(m_lostLock);
    uint64_t n = 0;
    for (const LostRows& lost : m_lost)
        n += lost.count;
    return n;
}

uint64_t LargeTreeModel::appendRow(uint64_t parentSeek, kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag,
    const char* operation, bool checkLists)
{
    if (m_store == nullptr) {
        countLostRow("the row files are closed");
        free_kv_linked_list(Infos);
        free_kv_linked_list(Values);
        return kNoEntry;
    }
    if (checkLists && (Infos == nullptr || Values == nullptr)) {
        countLostRow(std::string(operation) + ": a row without its info or value list");
        free_kv_linked_list(Infos);
        free_kv_linked_list(Values);
        return kNoEntry;
    }
    // The record is built first so that the store writes the entry, the parent's counters and the
    // record in one hold of its file lock; the row joins its parent's list only once it is whole.
    compositeData_KV(Infos, Values);
    HsAppendedNode placed {};
    const uint32_t id = static_cast<uint32_t>(m_nextId);
    errno = 0;
    if (hs_append_node(m_store, parentSeek, id, attrFlag, m_recordBuf, static_cast<uint32_t>(m_recordLen), &placed)
        != 0)
        return refuseRow();
    if (m_appendObserver)
        m_appendObserver(id, placed.parentId, attrFlag, m_recordBuf, m_recordLen);
    return placeRow(placed, attrFlag);
}

uint64_t LargeTreeModel::appendRefRow(uint64_t parentSeek, uint32_t source, uint64_t ref, uint32_t attrFlag)
{
    if (m_store == nullptr) {
        countLostRow("the row files are closed");
        return kNoEntry;
    }
    HsAppendedNode placed {};
    const uint32_t id = static_cast<uint32_t>(m_nextId);
    errno = 0;
    if (hs_append_ref_node(m_store, parentSeek, id, attrFlag, source, ref, &placed) != 0)
        return refuseRow();
    // The packet file keeps the packet while a row refers to it.
    packet_file_hold_rows(1);
    ++m_refRows;
    if (m_appendObserver) {
        // Built here only for whoever watches the appends (the tests); a view builds it on reading.
        const int len = build_packet_record(source, ref, m_recordBuf);
        m_appendObserver(id, placed.parentId, attrFlag, m_recordBuf, len);
    }
    return placeRow(placed, attrFlag);
}

uint64_t LargeTreeModel::refuseRow()
{
    const int err = errno;
    countLostRow(err != 0 ? std::string("the row files cannot grow: ") + strerror(err)
                          : std::string("the store refused the row"));
    return kNoEntry;
}

uint64_t LargeTreeModel::placeRow(const HsAppendedNode& placed, uint32_t attrFlag)
{
    NodeMeta node {};
    node.id = static_cast<uint32_t>(m_nextId++);
    node.parentId = static_cast<int32_t>(placed.parentId);
    node.attrFlag = attrFlag;
    addNode(&node);
    if (node.parentId == 0)
        m_allTopLevelRows.fetch_add(1, std::memory_order_relaxed);
    return placed.seek;
}

RowHandle LargeTreeModel::appendRefRowPar(uint32_t source, uint64_t ref, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastParSeek = appendRefRow(kHsNoParentSeek, source, ref, attrFlag);
    m_parentLost = m_lastParSeek == kNoEntry;
    m_subLost = m_parentLost;
    return RowHandle { m_lastParSeek, m_generation };
}

void LargeTreeModel::appendRefRowSub(uint32_t source, uint64_t ref, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lastParSeek == kNoEntry) {
        if (m_parentLost)
            countLostRow("the row above it was lost");
        return;
    }
    m_lastSubSeek = appendRefRow(m_lastParSeek, source, ref, attrFlag);
    m_subLost = m_lastSubSeek == kNoEntry;
}

RowHandle LargeTreeModel::appendRefRowUnder(const RowHandle& parent, uint32_t source, uint64_t ref, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (parent.rh_seek == kNoEntry || parent.rh_generation != m_generation) {
        if (parent.rh_seek == kNoEntry && parent.rh_generation == m_generation)
            countLostRow("the row above it was lost");
        return RowHandle {};
    }
    return RowHandle { appendRefRow(parent.rh_seek, source, ref, attrFlag), m_generation };
}

RowHandle LargeTreeModel::appendRowPar_KV_P(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A lost row leaves no latest top-level row: its sub rows would otherwise land under the
    // previous one.
    m_lastParSeek = appendRow(kHsNoParentSeek, Infos, Values, attrFlag, "appendRowPar_KV_P", true);
    m_parentLost = m_lastParSeek == kNoEntry;
    m_subLost = m_parentLost;
    return RowHandle { m_lastParSeek, m_generation };
}

RowHandle LargeTreeModel::appendRowUnder_KV_P(
    const RowHandle& parent, kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (parent.rh_seek == kNoEntry || parent.rh_generation != m_generation) {
        // A parent of this store that could not be stored takes its rows with it.
        if (parent.rh_seek == kNoEntry && parent.rh_generation == m_generation)
            countLostRow("the row above it was lost");
        free_kv_linked_list(Infos);
        free_kv_linked_list(Values);
        return RowHandle {};
    }
    return RowHandle { appendRow(parent.rh_seek, Infos, Values, attrFlag, "appendRowUnder_KV_P", true), m_generation };
}

void LargeTreeModel::appendRowSub_KV_P(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lastParSeek == kNoEntry) {
        if (m_parentLost)
            countLostRow("the row above it was lost");
        free_kv_linked_list(Infos);
        free_kv_linked_list(Values);
        return;
    }
    // A lost sub row takes its sub-sub rows with it rather than lending them to an older one.
    m_lastSubSeek = appendRow(m_lastParSeek, Infos, Values, attrFlag, "appendRowSub_KV_P", true);
    m_subLost = m_lastSubSeek == kNoEntry;
}

void LargeTreeModel::appendRowSubSub_KV_P(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lastSubSeek == kNoEntry) {
        if (m_subLost)
            countLostRow("the row above it was lost");
        free_kv_linked_list(Infos);
        free_kv_linked_list(Values);
        return;
    }
    appendRow(m_lastSubSeek, Infos, Values, attrFlag, "appendRowSubSub_KV_P", false);
}

RowHandle LargeTreeModel::appendOpenRowPar(kvLinkedList* Infos, kvLinkedList* Values, uint32_t attrFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastParSeek = appendRow(kHsNoParentSeek, Infos, Values, attrFlag, "appendOpenRowPar", true);
    m_parentLost = m_lastParSeek == kNoEntry;
    m_subLost = m_parentLost;
    if (m_lastParSeek != kNoEntry) {
        // The id the append just gave out: ids only grow, so the list stays ascending.
        std::lock_guard<std::mutex> open(m_openLock);
        m_openIds.push_back(static_cast<uint32_t>(m_nextId - 1));
    }
    return RowHandle { m_lastParSeek, m_generation };
}

bool LargeTreeModel::completeRow(const RowHandle& row, kvLinkedList* Infos, kvLinkedList* Values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    NodeMeta node {};
    if (m_store == nullptr || row.rh_seek == kNoEntry || row.rh_generation != m_generation
        || hs_entry_read(m_store, row.rh_seek, &node) != 0) {
        free_kv_linked_list(Infos);
        free_kv_linked_list(Values);
        return false;
    }
    {
        std::lock_guard<std::mutex> open(m_openLock);
        const auto at = std::lower_bound(m_openIds.begin(), m_openIds.end(), node.id);
        if (at == m_openIds.end() || *at != node.id) {
            free_kv_linked_list(Infos);
            free_kv_linked_list(Values);
            return false;
        }
        // Whatever happens to its record below, nothing will change the row after this.
        m_openIds.erase(at);
    }
    compositeData_KV(Infos, Values);
    // The open record stays where it is (records never change once written): a reader that
    // copied the entry before the switch still reads a whole record.
    errno = 0;
    const uint64_t seek = hs_insert_data(m_store, m_recordBuf, static_cast<uint32_t>(m_recordLen));
    if (seek == 0 || hs_entry_set_record(m_store, row.rh_seek, seek, static_cast<uint32_t>(m_recordLen)) != 0) {
        refuseRow();
        return false;
    }
    if (m_appendObserver)
        m_appendObserver(node.id, static_cast<uint32_t>(node.parentId), node.attrFlag, m_recordBuf, m_recordLen);
    std::lock_guard<std::mutex> open(m_openLock);
    if (m_completedLow == 0 || node.id < m_completedLow)
        m_completedLow = node.id;
    m_completedHigh = std::max(m_completedHigh, node.id);
    return true;
}

void LargeTreeModel::forgetOpenRows()
{
    std::lock_guard<std::mutex> open(m_openLock);
    m_openIds.clear();
    m_completedLow = 0;
    m_completedHigh = 0;
}

// ---- reads (GUI thread, no m_mutex) ----

bool LargeTreeModel::isOpenRow(const QModelIndex& index) const
{
    if (!index.isValid() || is_built_child(index))
        return false;
    const uint32_t id = node_id_of(index);
    std::lock_guard<std::mutex> open(m_openLock);
    return std::binary_search(m_openIds.begin(), m_openIds.end(), id);
}

int LargeTreeModel::settledRows(int rows) const
{
    uint32_t oldest = 0;
    {
        std::lock_guard<std::mutex> open(m_openLock);
        if (!m_openIds.empty())
            oldest = m_openIds.front();
    }
    if (oldest == 0 || m_store == nullptr || rows <= 0)
        return rows;
    // Visible top-level ids ascend with their rows: the first row at or past the oldest open id.
    int low = 0;
    int high = rows;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const int64_t id = hs_get_children_id(m_store, 0, mid);
        if (id >= 0 && static_cast<uint32_t>(id) < oldest)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void LargeTreeModel::update_completed_rows()
{
    uint32_t low = 0;
    uint32_t high = 0;
    {
        std::lock_guard<std::mutex> open(m_openLock);
        std::swap(low, m_completedLow);
        std::swap(high, m_completedHigh);
    }
    if (low == 0 || m_shownIds.empty())
        return;
    // One notification over the announced rows between the first and the last completed one:
    // rows not announced yet are read afresh when they are.
    const auto first = std::lower_bound(m_shownIds.begin(), m_shownIds.end(), low);
    const auto last = std::upper_bound(first, m_shownIds.end(), high);
    if (first == last)
        return;
    const int firstRow = static_cast<int>(first - m_shownIds.begin());
    const int lastRow = static_cast<int>(last - m_shownIds.begin()) - 1;
    emit dataChanged(index(firstRow, 0), index(lastRow, 0));
}

bool LargeTreeModel::getNode(long long id, NodeMeta* node) const
{
    if (m_store == nullptr || id <= 0)
        return false;
    return hs_find_id(m_store, static_cast<uint64_t>(id), node);
}

int LargeTreeModel::rowCount(int parentId) const
{
    if (m_store == nullptr || parentId < 0)
        return 0;
    if (parentId == 0)
        return windowedTopLevelRows();
    return static_cast<int>(hs_get_children_counts(m_store, static_cast<uint32_t>(parentId)));
}

int LargeTreeModel::windowedTopLevelRows() const
{
    const int live = static_cast<int>(hs_get_children_counts(m_store, 0));
    const int end = m_windowEnd < 0 ? live : qMin(live, m_windowEnd);
    return qMax(0, end - m_windowRow);
}

int LargeTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_shownRows;
    NodeMeta node {};
    if (is_built_child(parent) || !getNode(node_id_of(parent), &node))
        return 0;
    const BuiltChildren built(node);
    if (built.count > 0)
        return built.slotOfRow(-1, m_filterAttr);
    return rowCount(static_cast<int>(node.id));
}

int LargeTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool LargeTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    NodeMeta node {};
    if (is_built_child(parent) || !getNode(node_id_of(parent), &node))
        return false;
    return node.hasChildren != 0 || BuiltChildren(node).count > 0;
}

QModelIndex LargeTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    if (!parent.isValid() && static_cast<size_t>(row) < m_shownIds.size())
        return createIndex(row, column, static_cast<quintptr>(m_shownIds[static_cast<size_t>(row)]));
    const uint32_t parentId = parent.isValid() ? node_id_of(parent) : 0;
    NodeMeta node {};
    if (parent.isValid() && getNode(parentId, &node)) {
        const BuiltChildren built(node);
        if (built.count > 0) {
            const int slot = built.slotOfRow(row, m_filterAttr);
            if (slot < 0)
                return QModelIndex();
            return createIndex(
                row, column, (static_cast<quintptr>(slot) << kBuiltSlotShift) | kBuiltChildBit | parentId);
        }
    }
    const int64_t storeRow = parent.isValid() ? row : int64_t(row) + m_windowRow;
    const int64_t childId = hs_get_children_id(m_store, parentId, storeRow);
    if (childId < 0)
        return QModelIndex();
    return createIndex(row, column, static_cast<quintptr>(childId));
}

QModelIndex LargeTreeModel::indexOfNode(const NodeMeta& node) const
{
    if (node.parentId == 0) {
        // A top-level row: its row among the announced ones, whose ids ascend with the rows.
        const auto at = std::lower_bound(m_shownIds.begin(), m_shownIds.end(), node.id);
        if (at != m_shownIds.end() && *at == node.id)
            return createIndex(static_cast<int>(at - m_shownIds.begin()), 0, static_cast<quintptr>(node.id));
    }
    const bool topLevel = node.parentId <= 0;
    int64_t row = hs_get_children_seek(m_store, static_cast<uint32_t>(topLevel ? 0 : node.parentId), node.id);
    if (topLevel && row >= 0) {
        row -= m_windowRow;
        if (row >= m_shownRows)
            row = -1;
    }
    if (row < 0)
        return QModelIndex();
    return createIndex(static_cast<int>(row), 0, static_cast<quintptr>(node.id));
}

QModelIndex LargeTreeModel::parent(const QModelIndex& child) const
{
    NodeMeta node {};
    if (!child.isValid() || !getNode(node_id_of(child), &node))
        return QModelIndex();
    if (is_built_child(child))
        return indexOfNode(node);
    NodeMeta parentNode {};
    if (node.parentId == -1 || !getNode(node.parentId, &parentNode))
        return QModelIndex();
    return indexOfNode(parentNode);
}

bool LargeTreeModel::builtRecordOf(const QModelIndex& index, uint32_t* source, uint64_t* ref) const
{
    NodeMeta node {};
    if (!index.isValid() || !getNode(node_id_of(index), &node))
        return false;
    uint32_t attr = 0;
    if (is_built_child(index))
        return BuiltChildren(node).child(built_slot_of(index), source, ref, &attr);
    if (node.recordSource == kHsStoredRecord)
        return false;
    *source = node.recordSource;
    *ref = node.dataSeek;
    return true;
}

uint32_t LargeTreeModel::attrOf(const QModelIndex& index) const
{
    NodeMeta node {};
    if (!index.isValid() || !getNode(node_id_of(index), &node))
        return 0;
    uint32_t source = 0;
    uint64_t ref = 0;
    uint32_t attr = 0;
    if (is_built_child(index))
        return BuiltChildren(node).child(built_slot_of(index), &source, &ref, &attr) ? attr : 0;
    return node.attrFlag;
}

QVariant LargeTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || m_store == nullptr)
        return QVariant();
    const uint32_t id = node_id_of(index);
    if (role == Qt::UserRole) {
        // The common case reads the record at once; only a read that copies nothing needs to know
        // whether the node exists at all.
        if (is_built_child(index) || hs_read_data_by_id(m_store, id, m_readBuf.get(), kRecordCapacity) == 0) {
            NodeMeta node {};
            if (!hs_find_id(m_store, id, &node))
                return QVariant();
            uint32_t source = node.recordSource;
            uint64_t ref = node.dataSeek;
            uint32_t attr = 0;
            if (is_built_child(index) && !BuiltChildren(node).child(built_slot_of(index), &source, &ref, &attr))
                source = kHsStoredRecord;
            // A row without a readable record must not be painted with the bytes read last.
            if (source == kHsStoredRecord || build_packet_record(source, ref, m_readBuf.get()) == 0)
                m_readBuf[0] = 0;
        }
        return QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(m_readBuf.get()));
    }
    if (!hs_find_id(m_store, id, nullptr))
        return QVariant();
    return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
}

QVariant LargeTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headerText;
    return QVariant();
}

// ---- filter, announcements, lifetime (GUI thread; all but update_data_rows under m_mutex) ----

void LargeTreeModel::set_header_data(QString text)
{
    m_headerText = text;
}

void LargeTreeModel::setFilterAttr(unsigned int filterAttr)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    beginResetModel();
    if (m_store != nullptr)
        hs_index_filter(m_store, filterAttr);
    m_filterAttr = filterAttr;
    placeWindow();
    // After a reset the views know every row that is visible now.
    m_shownIds.clear();
    announceRows(rowCount(0));
    endResetModel();
}

void LargeTreeModel::setTopLevelWindow(uint32_t firstId, uint32_t lastId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    beginResetModel();
    m_windowFirstId = firstId;
    m_windowLastId = lastId;
    placeWindow();
    m_shownIds.clear();
    announceRows(rowCount(0));
    endResetModel();
}

void LargeTreeModel::clearTopLevelWindow()
{
    if (hasTopLevelWindow())
        setTopLevelWindow(0, kNoWindowEnd);
}

uint32_t LargeTreeModel::topLevelId(int row) const
{
    if (row < 0 || row >= m_shownRows)
        return 0;
    if (static_cast<size_t>(row) < m_shownIds.size())
        return m_shownIds[static_cast<size_t>(row)];
    const int64_t id = m_store == nullptr ? -1 : hs_get_children_id(m_store, 0, int64_t(row) + m_windowRow);
    return id < 0 ? 0 : static_cast<uint32_t>(id);
}

int LargeTreeModel::visibleRowsBelow(uint32_t id) const
{
    if (m_store == nullptr)
        return 0;
    int low = 0;
    int high = static_cast<int>(hs_get_children_counts(m_store, 0));
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const int64_t at = hs_get_children_id(m_store, 0, mid);
        if (at >= 0 && at < int64_t(id))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void LargeTreeModel::placeWindow()
{
    m_windowEnd = -1;
    m_windowRow = m_windowFirstId == 0 ? 0 : visibleRowsBelow(m_windowFirstId);
    if (m_windowLastId != kNoWindowEnd)
        m_windowEnd = qMax(m_windowRow, visibleRowsBelow(m_windowLastId + 1));
}

void LargeTreeModel::update_data_rows(int first, int count)
{
    // Not under m_mutex: everything read here is the store's (under its own locks) or the GUI
    // thread's, and the consumer, taking m_mutex for every row it appends, would keep the refresh
    // tick waiting for it for tens of milliseconds at full pace.
    if (count <= first)
        return;
    // Rows are announced from the first one the views do not know, which is `first` unless a reset
    // or a clear came between the timer's ticks; never past the rows that exist.
    const int last = qMin(count, rowCount(0)) - 1;
    if (last < m_shownRows)
        return;
    beginInsertRows(QModelIndex(), m_shownRows, last);
    announceRows(last + 1);
    endInsertRows();
}

void LargeTreeModel::announceRows(int rows)
{
    const size_t known = m_shownIds.size();
    if (rows < 0 || static_cast<size_t>(rows) < known) {
        m_shownIds.clear();
        m_shownRows = 0;
        announceRows(rows < 0 ? 0 : rows);
        return;
    }
    m_shownIds.resize(static_cast<size_t>(rows));
    const uint32_t copied = m_store == nullptr
        ? 0
        : hs_copy_children_ids(m_store, 0, static_cast<uint32_t>(m_windowRow) + static_cast<uint32_t>(known),
            static_cast<uint32_t>(rows - known), m_shownIds.data() + known);
    // Rows are only taken away by a reset, under m_mutex, so all of them are there; should the
    // copy still come short, index() asks the store for the rows beyond it.
    m_shownIds.resize(known + copied);
    m_shownRows = rows;
}

void LargeTreeModel::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    char valueFile[kFileNameChars];
    char indexFile[kFileNameChars];
    copy_file_name(m_store != nullptr ? m_store->filename : nullptr, valueFile);
    copy_file_name(m_index != nullptr ? m_index->filename : nullptr, indexFile);
    beginResetModel();
    closeStore();
    if (valueFile[0] != '\0' && indexFile[0] != '\0')
        openStore(valueFile, indexFile);
    m_nextId = 1;
    m_totalRows = 0;
    m_allTopLevelRows.store(0, std::memory_order_relaxed);
    m_lastParSeek = kNoEntry;
    m_lastSubSeek = kNoEntry;
    m_parentLost = m_subLost = false;
    ++m_generation;
    m_shownRows = 0;
    m_shownIds.clear();
    forgetOpenRows();
    // Ids start again, so a window over the rows that went means nothing now.
    m_windowFirstId = 0;
    m_windowLastId = kNoWindowEnd;
    m_windowRow = 0;
    m_windowEnd = -1;
    {
        std::lock_guard<std::mutex> lostLock(m_lostLock);
        m_lost.clear();
    }
    endResetModel();
}

void LargeTreeModel::deleteFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The rows go with the files, so the views must forget them.
    beginResetModel();
    forgetRefRows();
    hs_delete(m_store);
    hs_index_delete(m_index);
    m_store = nullptr;
    m_index = nullptr;
    m_lastParSeek = kNoEntry;
    m_lastSubSeek = kNoEntry;
    ++m_generation;
    m_shownRows = 0;
    m_shownIds.clear();
    forgetOpenRows();
    // Ids start again, so a window over the rows that went means nothing now.
    m_windowFirstId = 0;
    m_windowLastId = kNoWindowEnd;
    m_windowRow = 0;
    m_windowEnd = -1;
    endResetModel();
}
