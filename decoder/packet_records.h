// SPDX-License-Identifier: BSD-3-Clause
// A packet's own rows built from the packet file when a view reads them: the Package View row
// and its child, the Transfers View packet row and the Data View row, byte for byte the records
// the decoder would have built for them while decoding.
#pragma once

#include <cstddef>
#include <cstdint>

struct FiledTransaction;
struct kvLinkedList;

// The row of a packet that an entry's record source names (the row store's recordSource).
enum PacketRecordSource : uint32_t {
    kPacketSourcePackageRow = 1, // Package View row
    kPacketSourcePackageChild = 2, // its decoded child row
    kPacketSourceTransfersRow = 3, // the packet's row in the Transfers View
    kPacketSourceDataRow = 4, // Data View row
    // The Package View row of a packet with a decoded child, which is built too and needs no
    // entry: the row's only child, of source kPacketSourcePackageChild and the same reference.
    kPacketSourcePackageRowAndChild = 5,
    // A Transfers View transaction row kept in the packet file with the references of its
    // packets, whose rows (of source kPacketSourceTransfersRow) are built and need no entries.
    kPacketSourceTransactionRow = 6,
};

// True for a source whose row has a built child; the child's source (0 for none).
constexpr bool packet_source_has_child(uint32_t source)
{
    return source == kPacketSourcePackageRowAndChild;
}

constexpr uint32_t packet_child_source(uint32_t source)
{
    return packet_source_has_child(source) ? uint32_t(kPacketSourcePackageChild) : 0u;
}

// Which of those rows a decoded packet has (bits of PacketRecordSource's values).
constexpr uint8_t packet_row_bit(PacketRecordSource source)
{
    return static_cast<uint8_t>(1u << source);
}

// Builds the record that source names of the packet at ref in the packet file into buf
// (kRecordCapacity bytes) and returns its length; 0 when ref names no packet, the packet has
// no such row, or memory runs out.
int build_packet_record(uint32_t source, uint64_t ref, unsigned char* buf);
// The info and value lists of the row of a transaction that was not filed (the file could not
// take it, or it has more packets than a filed row holds), built from its packets in the packet
// file exactly as a filed transaction's row: refs are the references of the count packet rows
// queued under it, 0 for a packet the file refused (such a packet must add no field to the
// row). The caller owns the lists. False (nothing made) when a packet cannot be read or memory
// runs out.
bool build_transaction_fields(
    const FiledTransaction& transaction, const uint64_t* refs, size_t count, kvLinkedList** info, kvLinkedList** value);
