// SPDX-License-Identifier: BSD-3-Clause
// Typed reads of a row of a view: which packets it shows, read from the packet file for the rows
// built on reading (a packet's rows, a transaction's row) and from the typed value of the package
// line for the rows kept as records (transfers, and the rows of packets the packet file could not
// take); and its payload, the line whose key is a payload length. Go to and Find use the first to
// land on the row that holds a packet, Copy payload the second. No word a view shows is read.
//
// Rules of use: the GUI thread (or whichever thread owns the model), as the model's reads.
#pragma once

#include <QModelIndex>
#include <cstdint>
#include <string>

#include "views/model_dump.h"

class LargeTreeModel;

// The packet numbers a row covers, from first to last (one packet: first == last); false for a
// row that names none (a damaged packet's, a Enumeration View table, a packet's decoded child row,
// which shows the packet of the row above it).
bool row_packet_range(
    LargeTreeModel& model, const QModelIndex& index, RowFields fields, uint32_t* first, uint32_t* last);

// The frame number (capture index + 1) and packet number (0 for a damaged packet) of a packet's
// row; false for a row that is not one packet's or whose frame is not known.
bool row_packet_frame(LargeTreeModel& model, const QModelIndex& index, uint32_t* frame, uint32_t* number);

// The payload of a row as hex text (as the view shows it) into *text; false for a row without a
// payload line or whose payload field is damaged (logged).
bool row_payload_text(LargeTreeModel& model, const QModelIndex& index, RowFields fields, std::string* text);
