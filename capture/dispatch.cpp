// SPDX-License-Identifier: BSD-3-Clause
// The result dispatch: after every decoder call it moves the rows the decoder left in its slots
// into the four models, keeps the Transfers View's transactions until they complete, and places
// each transfer's row when its first transaction completes, completing its text when it ends;
// a class command's row likewise, from its beginning to its end. The decoder itself never
// touches a model.
#include <QDebug>
#include <QMetaMethod>
#include <cstdio>
#include <vector>

#include "capture/interface.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "decoder/packet_file.h"
#include "decoder/packet_records.h"
#include "records/row_record.h"
#include "storage/attr_word.h"
#include "views/largetreemodel.h"

namespace
{

// "parsePackage: %u" is at most 127 characters.
constexpr size_t kStatusTextSize = 128;

kvLinkedList* take(kvLinkedList*& slot)
{
    kvLinkedList* list = slot;
    slot = nullptr;
    return list;
}

// Releases every row the decoder still holds in its slots and its table chain: fields pushed for
// a transaction or transfer that never completed belong to the capture they came from.
void release_pending_rows(dataParse& p)
{
    release_row_slots(p);
    for (parseTableNode* node = p.takeParseList(); node != nullptr;) {
        parseTableNode* next = node->next;
        free_table_node(node);
        node = next;
    }
}

// Appends src to the end of dst. src is consumed: emptied and released, or released whole when
// there is no dst to take it.
void merge_into(kvLinkedList* dst, kvLinkedList* src)
{
    if (src == nullptr)
        return;
    if (dst != nullptr)
        kv_list_merge(dst, src);
    free_kv_linked_list(src);
}

void replace(kvLinkedList*& held, kvLinkedList* list)
{
    free_kv_linked_list(held);
    held = list;
}

// The three appends, or the release of the row when its view does not exist.
using ModelAppend = void (LargeTreeModel::*)(kvLinkedList*, kvLinkedList*, uint32_t);

void append_row(ModelAppend append, LargeTreeModel* model, kvLinkedList* info, kvLinkedList* value, uint32_t attr)
{
    if (model != nullptr) {
        (model->*append)(info, value, attr);
        return;
    }
    free_kv_linked_list(info);
    free_kv_linked_list(value);
}

RowHandle append_root(LargeTreeModel* model, kvLinkedList* info, kvLinkedList* value, uint32_t attr)
{
    if (model != nullptr)
        return model->appendRowPar_KV_P(info, value, attr);
    free_kv_linked_list(info);
    free_kv_linked_list(value);
    return RowHandle {};
}

void append_sub(LargeTreeModel* model, kvLinkedList* info, kvLinkedList* value, uint32_t attr)
{
    append_row(&LargeTreeModel::appendRowSub_KV_P, model, info, value, attr);
}

// Under a given row, which need not be the latest: transfers of different endpoints end in any
// order, and a transfer shown early keeps its row while others are appended after it.
RowHandle append_under(
    LargeTreeModel* model, const RowHandle& parent, kvLinkedList* info, kvLinkedList* value, uint32_t attr)
{
    if (model != nullptr)
        return model->appendRowUnder_KV_P(parent, info, value, attr);
    free_kv_linked_list(info);
    free_kv_linked_list(value);
    return RowHandle {};
}

// A packet's row built on reading, at the top level, under the latest top-level row, or under a
// given row; nothing when its view does not exist.
RowHandle append_ref_root(LargeTreeModel* model, uint32_t source, uint64_t ref, uint32_t attr)
{
    return model != nullptr ? model->appendRefRowPar(source, ref, attr) : RowHandle {};
}

void append_ref_sub(LargeTreeModel* model, uint32_t source, uint64_t ref, uint32_t attr)
{
    if (model != nullptr)
        model->appendRefRowSub(source, ref, attr);
}

// A queued Transfers View packet row, by its fields or by its reference.
void append_packet_row_under(LargeTreeModel* model, const RowHandle& parent, const _table_data& row)
{
    if (row.ref != 0) {
        if (model != nullptr)
            model->appendRefRowUnder(parent, kPacketSourceTransfersRow, row.ref, row.attr);
        return;
    }
    append_under(model, parent, row.info, row.value, row.attr);
}

void append_packet_row_sub(LargeTreeModel* model, const _table_data& row)
{
    if (row.ref != 0) {
        append_ref_sub(model, kPacketSourceTransfersRow, row.ref, row.attr);
        return;
    }
    append_sub(model, row.info, row.value, row.attr);
}

// Files a completed transaction with its packets when every packet row of it is built on
// reading: its reference, whose row is then built from them as well; else 0 (the reference
// build, or a transaction too long or refused by the packet file), and its rows are stored.
uint64_t file_transaction(const FiledTransaction& closed, const std::deque<_table_data>& packets)
{
    if (packets.empty() || packets.size() > size_t(kFiledRowMaxPackets))
        return 0;
    uint64_t refs[kFiledRowMaxPackets];
    int count = 0;
    for (const _table_data& packet : packets) {
        if (packet.ref == 0)
            return 0;
        refs[count++] = packet.ref;
    }
    return packet_file_append_transaction(closed, refs, count);
}

// The fields of a transaction the decoder deferred and the packet file did not take (too many
// packets, or no room), built from its packets as its filed row would be. False (logged) when
// they cannot be, or when there is no view to show them: nothing of it is shown then.
bool build_deferred_fields(const FiledTransaction& closed, const std::deque<_table_data>& packets, transactionT& done)
{
    if (packets.empty())
        return false;
    std::vector<uint64_t> refs;
    refs.reserve(packets.size());
    for (const _table_data& packet : packets)
        refs.push_back(packet.ref);
    if (!build_transaction_fields(closed, refs.data(), refs.size(), &done.info, &done.value)) {
        qWarning("transaction of packets %u to %u: its row cannot be built from the packet file", closed.startIndex,
            closed.endIndex);
        return false;
    }
    return true;
}

// A completed transaction's row with its packet rows, at the top level (parent null) or under
// its transfer's row: by reference when it was filed (it holds no lists then), else stored row
// by row. The lists are consumed and the packets emptied.
RowHandle append_transaction(LargeTreeModel* model, const RowHandle* parent, transactionT& transaction)
{
    RowHandle row;
    if (transaction.filed != 0 && model != nullptr) {
        row = parent != nullptr
            ? model->appendRefRowUnder(*parent, kPacketSourceTransactionRow, transaction.filed, transaction.attr)
            : model->appendRefRowPar(kPacketSourceTransactionRow, transaction.filed, transaction.attr);
    } else {
        row = parent != nullptr ? append_under(model, *parent, transaction.info, transaction.value, transaction.attr)
                                : append_root(model, transaction.info, transaction.value, transaction.attr);
        for (const _table_data& packet : transaction.packets) {
            if (parent != nullptr)
                append_packet_row_under(model, row, packet);
            else
                append_packet_row_sub(model, packet);
        }
    }
    transaction.info = nullptr;
    transaction.value = nullptr;
    transaction.packets.clear();
    return row;
}

// A transaction row's attribute word: that of its last packet row, with the handshake bits of
// the state it came to, so that the NAK, STALL and ERR filters and the rows' "status" say what
// its "State" says.
uint32_t transaction_attr(uint32_t lastPacketAttr, uint8_t state)
{
    constexpr uint32_t kHandshakeBits = kAttrAck | kAttrNak | kAttrStall | kAttrNyet | kAttrErr;
    uint32_t bits = 0;
    switch (state) {
    case kTransactionSuccess:
        bits = lastPacketAttr & kAttrAck;
        break;
    case kTransactionNak:
        bits = kAttrNak;
        break;
    case kTransactionNyet:
        bits = kAttrNyet;
        break;
    case kTransactionStall:
        bits = kAttrStall;
        break;
    case kTransactionError:
        bits = kAttrErr;
        break;
    default:
        bits = lastPacketAttr & kHandshakeBits;
        break;
    }
    return (lastPacketAttr & ~kHandshakeBits) | bits;
}

// A transfer row's attribute word: its own address and endpoint, known from its start, so that
// the row is filtered from the moment it is placed as it will be once it ends. It carries no
// kind or handshake flag.
uint32_t transfer_attr(uint16_t key)
{
    return static_cast<uint32_t>(transfer_key_address(key)) << kAttrAddressShift
        | static_cast<uint32_t>(transfer_key_endpoint(key)) << kAttrEndpointShift;
}

// A copy of every line of list (null for a null list, or when memory runs out).
kvLinkedList* copy_list(const kvLinkedList* list)
{
    if (list == nullptr)
        return nullptr;
    kvLinkedList* copy = create_kv_linked_list();
    for (const kvNode* node = list->head; node != nullptr && copy != nullptr; node = node->next) {
        if (kv_list_append_copy(copy, node->kvPair->key, node->kvPair->value) != 0) {
            free_kv_linked_list(copy);
            copy = nullptr;
        }
    }
    return copy;
}

} // namespace

// ---- assembly state ----

namespace
{

template <typename Rows> void release_all(Rows& rows)
{
    for (_table_data& row : rows) {
        free_kv_linked_list(row.info);
        free_kv_linked_list(row.value);
    }
    rows.clear();
}

} // namespace

void release_rows(std::deque<_table_data>& rows)
{
    release_all(rows);
}

void release_rows(std::vector<_table_data>& rows)
{
    release_all(rows);
}

void release_transaction(transactionT& transaction)
{
    free_kv_linked_list(transaction.info);
    free_kv_linked_list(transaction.value);
    transaction.info = nullptr;
    transaction.value = nullptr;
    release_rows(transaction.packets);
}

namespace
{

void release_open(OpenTransaction& open)
{
    release_rows(open.packets);
    replace(open.d_info, nullptr);
    replace(open.d_start_value, nullptr);
    replace(open.d_value, nullptr);
    open.shown = false;
    open.shownRow = RowHandle {};
}

} // namespace

void release_command(OpenCommand& command)
{
    replace(command.openInfo, nullptr);
    replace(command.openValue, nullptr);
    replace(command.endInfo, nullptr);
    replace(command.endValue, nullptr);
}

void AssemblyState::discard_open()
{
    release_open(transactionMode);
    release_open(transferMode);
    for (auto& entry : commands)
        release_command(entry.second);
    commands.clear();
    for (auto& entry : transfers)
        replace(entry.second.t_info, nullptr);
    transfers.clear();
    hasOpenTransaction = false;
}

AssemblyState::~AssemblyState()
{
    discard_open();
}

// ---- per packet ----

int interface_io::data_handler(const void* packet, unsigned long len, unsigned long timestamp, uint64_t index)
{
    return dispatchPacket(packet, len, timestamp, index, recordFlag.load(std::memory_order_relaxed) != 0);
}

int interface_io::dispatchPacket(
    const void* packet, unsigned long len, unsigned long timestamp, uint64_t index, bool record)
{
    ++m_packetCount;
    const auto* bytes = static_cast<const unsigned char*>(packet);
    if (m_observer)
        m_observer(bytes, len, timestamp);
    if (parser == nullptr)
        return 0;
    if (len > kConsumerBufferSize) {
        qDebug("data_handler: packet of %lu bytes exceeds %zu, not decoded", len, kConsumerBufferSize);
        return 0;
    }
    const int n = static_cast<int>(len);
    if (record)
        parser->PackageSave(bytes, n, timestamp);
    int rc;
    do {
        rc = parser->PackageParse(bytes, n, timestamp, index);
        adoptDeferredStart(rc);
        package_handler();
        if (rc == 0)
            return 0;
        dispatchResult(rc);
    } while (rc & PR_CALL_AGAIN);
    return 0;
}

void interface_io::parse_end_handler()
{
    if (parser == nullptr)
        return;
    int rc;
    do {
        rc = parser->PackageParseEnd();
        adoptDeferredStart(rc);
        package_handler();
        // A held-back data packet decoded while a transfer runs answers 0 and still has its
        // packet row to queue.
        if (rc != 0)
            dispatchResult(rc);
        else if (parser->viewPackageInfo != nullptr || parser->viewPackageValue != nullptr
            || parser->transfersRowRef != 0)
            transfer_handler(0);
    } while (rc & PR_CALL_AGAIN);
    // Nothing of the capture is left open: every transfer went out with its end fields.
    for (auto& entry : m_assembly.transfers)
        replace(entry.second.t_info, nullptr);
    m_assembly.transfers.clear();
    // A command still running gets its final text now: the one its end brought if its
    // transfer never completed, else the open one.
    while (!m_assembly.commands.empty())
        closeCommand(m_assembly.commands.begin()->first);
}

void interface_io::sendStatus()
{
    char text[kStatusTextSize];
    std::snprintf(text, sizeof(text), "parsePackage: %u", parser->get_package_count());
    emit state_msg_snd(QString::fromLatin1(text));
    m_lastStatus = std::chrono::steady_clock::now();
    m_statusPending = false;
}

void interface_io::flushStatus()
{
    if (m_statusPending && parser != nullptr)
        sendStatus();
}

void interface_io::dispatchResult(int rc)
{
    // Nobody listens in the command-line tool and the benchmarks: no text to format per packet.
    static const QMetaMethod statusSignal = QMetaMethod::fromSignal(&interface_io::state_msg_snd);
    if (isSignalConnected(statusSignal)) {
        // One queued message per result would flood the GUI thread's event queue at full rate and
        // hold up its refresh tick: the count goes out at most once per interval, and the last one
        // when the queues run dry (flushStatus).
        if (std::chrono::steady_clock::now() - m_lastStatus >= kStatusInterval)
            sendStatus();
        else
            m_statusPending = true;
    }
    const unsigned char code = static_cast<unsigned char>(rc & 0x7F);
    if (rc & PR_TRANSACTION_MODE)
        transaction_handler(code);
    else
        transfer_handler(code);
}

void interface_io::replayStartHandler()
{
    if (parser != nullptr) {
        parser->data_param_clear();
        release_pending_rows(*parser);
    }
    // Packets the decoder held back (a token waiting for its data) and a stored SOF belong to
    // the capture before too; left, they would be decoded as the new capture's first packets.
    resetHoldBackState();
    m_assembly.discard_open();
}

// ---- per-packet rows ----

void interface_io::package_handler()
{
    dataParse& p = *parser;
    if (p.rawPackageInfo != nullptr) {
        if (p.rawPackageValue == nullptr)
            qDebug("DataParse->rawPackageInfo == NULL || DataParse->rawPackageValue == NULL");
        append_root(packageViewModel, take(p.rawPackageInfo), take(p.rawPackageValue), p.rowAttr);
        // A damaged packet's row has no child: the decoder fills neither child slot.
        if (p.rawPackageParseInfo != nullptr || p.rawPackageParseValue != nullptr) {
            if (p.rawPackageParseInfo == nullptr || p.rawPackageParseValue == nullptr)
                qDebug("DataParse->rawPackageParseInfo == NULL || DataParse->rawPackageParseValue == NULL");
            append_sub(packageViewModel, take(p.rawPackageParseInfo), take(p.rawPackageParseValue), p.rowAttr);
        }
    }
    if (p.capDataInfo != nullptr) {
        if (p.capDataValue == nullptr)
            qDebug("DataParse->capDataInfo == NULL || DataParse->capDataValue == NULL");
        append_root(dataViewModel, take(p.capDataInfo), take(p.capDataValue), p.rowAttr);
    }
    if (p.packageRows != 0) {
        const uint64_t ref = p.packageRowRef;
        // The decoded child is built with its row and needs no entry of its own.
        if (p.packageRows & packet_row_bit(kPacketSourcePackageRow))
            append_ref_root(packageViewModel,
                p.packageRows & packet_row_bit(kPacketSourcePackageChild) ? kPacketSourcePackageRowAndChild
                                                                          : kPacketSourcePackageRow,
                ref, p.rowAttr);
        if (p.packageRows & packet_row_bit(kPacketSourceDataRow))
            append_ref_root(dataViewModel, kPacketSourceDataRow, ref, p.rowAttr);
        p.packageRows = 0;
        p.packageRowRef = 0;
    }
    parse_handler();
    command_handler();
}

void interface_io::parse_handler()
{
    parseTableNode* node = parser->takeParseList();
    while (node != nullptr) {
        parseTableNode* next = node->next;
        if (node->title == nullptr || node->table == nullptr)
            qDebug("current->title == NULL || current->table == NULL");
        append_root(enumerationViewModel, node->title, node->table, 0);
        node->title = nullptr;
        node->table = nullptr;
        free_table_node(node);
        node = next;
    }
}

// ---- Transfers View assembly ----
//
// Which transaction a packet row belongs to, by result code:
//   0x02 alone    the packet (a handshake, or the last packet before a token) closes the open
//                 transaction: its row goes under that transaction, which then completes;
//   0x03          a token closes the open transaction and opens the next: the old one
//                 completes first, the token's row opens the new one;
//   0x01          a token opens a transaction: its row is the new one's first;
//   neither       data or a handshake inside the open transaction.
// A transaction completes in the mode it was opened in; a new one opens in the mode of the
// call that opens it.

void interface_io::transaction_handler(unsigned char code)
{
    assemble(code, AssemblyMode::Transaction);
    dataParse& p = *parser;
    if (code & PR_TRANSFER_START)
        replace(p.transferInfo, nullptr);
    if (code & PR_TRANSFER_END) {
        // A placed row must not stay open: it gets its end fields whatever the mode.
        const auto found = m_assembly.transfers.find(p.transferKey);
        if (found != m_assembly.transfers.end() && found->second.placed) {
            completeTransfer(p.transferKey);
            return;
        }
        replace(p.transferEndInfo, nullptr);
        replace(p.transferValue, nullptr);
        replace(p.transferEndValue, nullptr);
    }
}

void interface_io::transfer_handler(unsigned char code)
{
    assemble(code, AssemblyMode::Transfer);
    if (code & PR_TRANSFER_END)
        completeTransfer(parser->transferKey);
    if (code & PR_TRANSFER_START)
        startTransfer(parser->transferKey);
}

void interface_io::assemble(unsigned char code, AssemblyMode mode)
{
    OpenTransaction& current = m_assembly.set_of(mode);
    const bool starts = code & PR_TRANSACTION_START;
    const bool ends = code & PR_TRANSACTION_END;
    if (starts && ends) {
        completeTransaction(mode);
        // In transfer mode a token without a packet row opens its transaction silently.
        queuePacketRow(current, mode == AssemblyMode::Transaction);
    } else {
        const bool toOpen = m_assembly.hasOpenTransaction && !starts;
        queuePacketRow(toOpen ? m_assembly.set_of(m_assembly.openMode) : current, true);
        if (ends)
            completeTransaction(mode);
    }
    if (starts)
        startTransaction(mode);
}

void interface_io::queueRow(OpenTransaction& target, const _table_data& row)
{
    target.dataAttrFlag = row.attr;
    if (target.shown) {
        append_packet_row_under(transfersViewModel, target.shownRow, row);
        return;
    }
    target.packets.push_back(row);
    if (target.packets.size() >= kHeldPacketLimit)
        showOpenTransaction(&target == &m_assembly.transferMode ? AssemblyMode::Transfer : AssemblyMode::Transaction);
}

void interface_io::queuePacketRow(OpenTransaction& target, bool logHalfPair)
{
    dataParse& p = *parser;
    // A SPLIT's row, held by the decoder until its token came: the first of that token's
    // transaction.
    if (p.splitRowReady) {
        p.splitRowReady = false;
        const _table_data split { take(p.splitPackageInfo), take(p.splitPackageValue), p.splitRowAttr, p.splitRowRef };
        p.splitRowRef = 0;
        if (split.ref != 0 || (split.info != nullptr && split.value != nullptr)) {
            queueRow(target, split);
        } else {
            free_kv_linked_list(split.info);
            free_kv_linked_list(split.value);
        }
    }
    const bool byReference = p.transfersRowRef != 0;
    if (byReference || (p.viewPackageInfo != nullptr && p.viewPackageValue != nullptr)) {
        const _table_data row { take(p.viewPackageInfo), take(p.viewPackageValue), p.rowAttr, p.transfersRowRef };
        p.transfersRowRef = 0;
        queueRow(target, row);
        return;
    }
    if (!logHalfPair)
        return;
    if (p.viewPackageInfo != nullptr)
        qDebug("DataParse->viewPackageInfo != NULL");
    else if (p.viewPackageValue != nullptr)
        qDebug("DataParse->viewPackageValue != NULL");
}

void interface_io::adoptDeferredStart(int rc)
{
    dataParse& p = *parser;
    if (!p.deferredStartBuilt)
        return;
    p.deferredStartBuilt = false;
    // A call that starts a transaction built the fields of that one, which its start takes.
    if (rc & PR_TRANSACTION_START)
        return;
    // The packet file refused a packet of the open transaction: the start fields its start
    // found deferred are built now.
    if (!m_assembly.hasOpenTransaction) {
        replace(p.transactionInfo, nullptr);
        replace(p.transactionStartValue, nullptr);
        return;
    }
    OpenTransaction& t = m_assembly.set_of(m_assembly.openMode);
    replace(t.d_info, take(p.transactionInfo));
    replace(t.d_start_value, take(p.transactionStartValue));
}

void interface_io::showOpenTransaction(AssemblyMode mode)
{
    OpenTransaction& t = m_assembly.set_of(mode);
    const bool transferMode = mode == AssemblyMode::Transfer;
    auto found = transferMode ? m_assembly.transfers.find(t.transferKey) : m_assembly.transfers.end();
    const bool underTransfer
        = found != m_assembly.transfers.end() && (found->second.placed || found->second.t_info != nullptr);
    if (!transferMode || underTransfer) {
        // Its row shows now: the fields the decoder deferred are needed, as it would have
        // pushed them.
        dataParse& p = *parser;
        if (t.d_info == nullptr && p.transactionFieldsDeferred()) {
            p.buildDeferredTransactionFields();
            p.deferredStartBuilt = false;
            replace(t.d_info, take(p.transactionInfo));
            replace(t.d_start_value, take(p.transactionStartValue));
        }
    }
    if (t.d_info == nullptr || (transferMode && !underTransfer)) {
        // Without info the transaction (or its transfer) is never shown: its completion would
        // release these rows anyway.
        release_rows(t.packets);
        return;
    }
    qDebug("transaction held %zu packets: shown now, the rest follow as they come", t.packets.size());
    // The value collected so far; what the decoder adds later goes to the end row.
    kvLinkedList* value = take(t.d_start_value);
    if (value == nullptr)
        value = create_kv_linked_list();
    if (transferMode) {
        OpenTransfer& transfer = found->second;
        if (!transfer.placed)
            placeTransfer(t.transferKey, transfer);
        t.shownRow = append_under(transfersViewModel, transfer.row, take(t.d_info), value, t.dataAttrFlag);
    } else {
        t.shownRow = append_root(transfersViewModel, take(t.d_info), value, t.dataAttrFlag);
    }
    for (const _table_data& row : t.packets)
        append_packet_row_under(transfersViewModel, t.shownRow, row);
    t.packets.clear();
    t.shown = true;
}

void interface_io::completeTransaction(AssemblyMode callMode)
{
    const AssemblyMode mode = m_assembly.hasOpenTransaction ? m_assembly.openMode : callMode;
    m_assembly.hasOpenTransaction = false;
    OpenTransaction& t = m_assembly.set_of(mode);
    dataParse& p = *parser;

    if (t.shown) {
        // The row is out already: the end fields, with any value collected since, close it as
        // its last child row.
        kvLinkedList* value = take(p.transactionValue);
        if (value != nullptr)
            merge_into(value, take(p.transactionEndValue));
        else
            value = take(p.transactionEndValue);
        kvLinkedList* info = take(p.transactionEndInfo);
        if (info != nullptr && value != nullptr) {
            append_under(transfersViewModel, t.shownRow, info, value, t.dataAttrFlag);
        } else {
            free_kv_linked_list(info);
            free_kv_linked_list(value);
        }
        release_rows(t.packets);
        replace(t.d_info, nullptr);
        replace(t.d_start_value, nullptr);
        replace(t.d_value, nullptr);
        t.shown = false;
        t.shownRow = RowHandle {};
        return;
    }

    merge_into(t.d_info, take(p.transactionEndInfo));
    replace(t.d_value, nullptr);
    if (kvLinkedList* value = take(p.transactionValue)) {
        if (t.d_start_value != nullptr) {
            merge_into(t.d_start_value, value);
            t.d_value = take(t.d_start_value);
        } else {
            t.d_value = value;
        }
    } else if (t.d_start_value != nullptr) {
        // A token that got neither data nor a handshake: its start fields make its row.
        t.d_value = take(t.d_start_value);
    }
    merge_into(t.d_value, take(p.transactionEndValue));

    // Its fields deferred: every packet of it is in the packet file, and its row is built from
    // them.
    const bool deferred = p.closedTransactionDeferred;
    p.closedTransactionDeferred = false;
    if (!deferred && (t.d_info == nullptr || t.d_value == nullptr)) {
        // No info (a SPLIT alone, or rows queued before any start): nothing to show.
        release_rows(t.packets);
        return;
    }
    transactionT done;
    done.info = take(t.d_info);
    done.value = take(t.d_value);
    done.attr = transaction_attr(t.dataAttrFlag, p.closedTransaction.state);
    done.lastAttr = t.packets.empty() ? done.attr : t.packets.back().attr;
    // A transaction that shows a class summary keeps its fields: the packet file has no summary.
    if (transfersViewModel != nullptr && !p.closedKeepsFields)
        done.filed = file_transaction(p.closedTransaction, t.packets);
    if (done.filed != 0) {
        // Its rows are built from its packets: neither its fields nor its packet rows are needed.
        replace(done.info, nullptr);
        replace(done.value, nullptr);
    } else if (deferred
        && (transfersViewModel == nullptr || !build_deferred_fields(p.closedTransaction, t.packets, done))) {
        release_rows(t.packets);
        return;
    } else {
        done.packets.assign(t.packets.begin(), t.packets.end());
    }
    // The queue keeps its memory for the next transaction.
    t.packets.clear();
    if (mode == AssemblyMode::Transaction) {
        append_transaction(transfersViewModel, nullptr, done);
        return;
    }
    auto found = m_assembly.transfers.find(t.transferKey);
    if (found == m_assembly.transfers.end()) {
        // Its transfer ended or never opened here: nothing to show it under.
        release_transaction(done);
        return;
    }
    OpenTransfer& transfer = found->second;
    if (!transfer.placed && transfer.t_info != nullptr)
        placeTransfer(t.transferKey, transfer);
    if (!transfer.placed) {
        // A transfer without info is never shown.
        release_transaction(done);
        return;
    }
    appendTransaction(transfer.row, done);
}

void interface_io::placeTransfer(uint16_t key, OpenTransfer& transfer)
{
    // Copies: the start info and the decoder's fields make the final text too.
    kvLinkedList* info = copy_list(transfer.t_info);
    kvLinkedList* value = parser->openTransferValue(key);
    if (value == nullptr)
        value = create_kv_linked_list();
    transfer.placed = true;
    if (info == nullptr || value == nullptr) {
        free_kv_linked_list(info);
        free_kv_linked_list(value);
        return; // no memory for its open text: its transactions go with it
    }
    transfer.row = transfersViewModel != nullptr ? transfersViewModel->appendOpenRowPar(info, value, transfer.attr)
                                                : append_root(nullptr, info, value, 0);
}

void interface_io::startTransaction(AssemblyMode mode)
{
    OpenTransaction& t = m_assembly.set_of(mode);
    dataParse& p = *parser;
    replace(t.d_info, take(p.transactionInfo));
    if (p.transactionStartValue != nullptr)
        replace(t.d_start_value, take(p.transactionStartValue));
    t.transferKey = p.transactionTransfer;
    m_assembly.openMode = mode;
    m_assembly.hasOpenTransaction = true;
}

void interface_io::completeTransfer(uint16_t key)
{
    dataParse& p = *parser;
    auto found = m_assembly.transfers.find(key);
    if (found == m_assembly.transfers.end()) {
        replace(p.transferEndInfo, nullptr);
        replace(p.transferValue, nullptr);
        replace(p.transferEndValue, nullptr);
        return;
    }
    OpenTransfer& a = found->second;
    merge_into(a.t_info, take(p.transferEndInfo));
    kvLinkedList* value = take(p.transferValue);
    if (value != nullptr)
        merge_into(value, take(p.transferEndValue));
    else
        // A transfer that collected no value (ended by a zero-length packet, or by a SETUP
        // while NAKed) is still shown, with its "State".
        value = take(p.transferEndValue);

    if (a.placed) {
        // Its row is in the view, open: it takes its final text in its place.
        if (value == nullptr)
            value = create_kv_linked_list();
        if (transfersViewModel != nullptr && a.t_info != nullptr && value != nullptr) {
            transfersViewModel->completeRow(a.row, take(a.t_info), value);
        } else {
            free_kv_linked_list(value);
            replace(a.t_info, nullptr);
        }
        m_assembly.transfers.erase(found);
        closeEndedCommand(key);
        return;
    }
    if (a.t_info == nullptr || value == nullptr) {
        free_kv_linked_list(value);
        replace(a.t_info, nullptr);
        m_assembly.transfers.erase(found);
        closeEndedCommand(key);
        return;
    }
    // None of its transactions completed: it is shown whole at once.
    append_root(transfersViewModel, take(a.t_info), value, a.attr);
    m_assembly.transfers.erase(found);
    closeEndedCommand(key);
}

void interface_io::appendTransaction(const RowHandle& transferRow, transactionT& transaction)
{
    append_transaction(transfersViewModel, &transferRow, transaction);
}

void interface_io::startTransfer(uint16_t key)
{
    OpenTransfer& transfer = m_assembly.transfers[key];
    if (transfer.placed) {
        // The decoder ends a key's transfer before it starts the next one there.
        qDebug("transfer %u started again before it ended: its row stays open", unsigned(key));
        replace(transfer.t_info, nullptr);
        transfer = OpenTransfer {};
    }
    replace(transfer.t_info, take(parser->transferInfo));
    transfer.attr = transfer_attr(key);
}

// ---- class commands ----
//
// A class command (decoder/class_layer.h) gets one top-level row. It is placed open when the
// command begins, before the row of the transfer that carried its first wrapper, so the
// transfers it spans follow it in the order they start, as all do. Its end brings its final
// text, which it takes in place when the transfer that carried that end completes (the end
// row is no whole command until its handshake came). A command begun again before its end, or
// still running when the capture ends, keeps its open text: nothing showed it end.

void interface_io::command_handler()
{
    dataParse& p = *parser;
    if (p.commandBegan >= 0) {
        const uint8_t addr = static_cast<uint8_t>(p.commandBegan);
        p.commandBegan = -1;
        if (m_assembly.commands.count(addr) != 0) {
            qDebug("class command of address %u began again before its end: its row stays open", addr);
            closeCommand(addr);
        }
        placeCommand(addr);
        return;
    }
    if (p.commandEnded >= 0) {
        const uint8_t addr = static_cast<uint8_t>(p.commandEnded);
        p.commandEnded = -1;
        auto found = m_assembly.commands.find(addr);
        if (found == m_assembly.commands.end()) {
            replace(p.commandInfo, nullptr);
            replace(p.commandValue, nullptr);
            return;
        }
        OpenCommand& command = found->second;
        replace(command.endInfo, take(p.commandInfo));
        replace(command.endValue, take(p.commandValue));
        command.endKey = p.commandKey;
        command.ending = true;
        return;
    }
    // An end whose transfer completed before the end was known (or was never assembled here)
    // closes at the next packet.
    for (auto& entry : m_assembly.commands) {
        if (entry.second.ending && m_assembly.transfers.count(entry.second.endKey) == 0) {
            closeCommand(entry.first);
            return;
        }
    }
}

void interface_io::placeCommand(uint8_t addr)
{
    dataParse& p = *parser;
    kvLinkedList* info = take(p.commandInfo);
    kvLinkedList* value = take(p.commandValue);
    if (info == nullptr || value == nullptr || transfersViewModel == nullptr) {
        free_kv_linked_list(info);
        free_kv_linked_list(value);
        return; // no row to place (no memory, or no view): its end finds no command
    }
    OpenCommand& command = m_assembly.commands[addr];
    // Copies: a command that never ends keeps this text as its final one.
    command.openInfo = copy_list(info);
    command.openValue = copy_list(value);
    // Filtered by the address and endpoint of the transfer that carried its first wrapper.
    command.row = transfersViewModel->appendOpenRowPar(info, value, transfer_attr(p.commandKey));
}

void interface_io::closeEndedCommand(uint16_t key)
{
    for (auto& entry : m_assembly.commands) {
        if (entry.second.ending && entry.second.endKey == key) {
            closeCommand(entry.first);
            return;
        }
    }
}

void interface_io::closeCommand(uint8_t addr)
{
    auto found = m_assembly.commands.find(addr);
    if (found == m_assembly.commands.end())
        return;
    OpenCommand& command = found->second;
    const bool ended = command.endInfo != nullptr && command.endValue != nullptr;
    kvLinkedList* info = take(ended ? command.endInfo : command.openInfo);
    kvLinkedList* value = take(ended ? command.endValue : command.openValue);
    if (info != nullptr && value != nullptr && transfersViewModel != nullptr) {
        transfersViewModel->completeRow(command.row, info, value);
    } else {
        free_kv_linked_list(info);
        free_kv_linked_list(value);
        qWarning("class command of address %u: its row keeps its open text (no memory for its final one)", addr);
    }
    release_command(command);
    m_assembly.commands.erase(found);
}
