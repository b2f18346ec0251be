// SPDX-License-Identifier: BSD-3-Clause
// Which packets a row of a view shows, as typed values: read from the packet file for the rows
// built on reading (a packet's rows, a transaction's row), from the row's "Package" line only for
// the rows kept as records (transfers, and the rows of packets the packet file could not take).
// Go to and Find use it to land on the row that holds a packet.
//
// Rules of use: the GUI thread (or whichever thread owns the model), as the model's reads.
#pragma once

#include <QModelIndex>
#include <cstdint>

#include "views/model_dump.h"

class LargeTreeModel;

// The packet numbers a row covers, from first to last (one packet: first == last); false for a
// row that names none (a damaged packet's, a Parse View table, a packet's decoded child row,
// which shows the packet of the row above it).
bool row_packet_range(
    LargeTreeModel& model, const QModelIndex& index, RowFields fields, uint32_t* first, uint32_t* last);

// The frame number (capture index + 1) and packet number (0 for a damaged packet) of a packet's
// row; false for a row that is not one packet's or whose frame is not known.
bool row_packet_frame(LargeTreeModel& model, const QModelIndex& index, uint32_t* frame, uint32_t* number);
