// SPDX-License-Identifier: BSD-3-Clause
// The packet detail command's work below the main window: decode a Data View row and build the
// dialog that shows its whole payload. The window's double-click slot runs the dialog modally.
//
// Rules of use: GUI thread only. The row is decoded completely before the dialog exists, so the
// model's read buffer may be overwritten while the dialog runs. The caller owns the dialog.
#pragma once

#include <QModelIndex>

class DataDialog;
class QWidget;

// A dialog titled "Package " and the row's first info value (and ", frame " and the packet's frame
// number when it is known), showing its first value text; null
// (nothing to show) for an invalid index, no model, no value, a null address or an empty record.
DataDialog* create_packet_detail_dialog(const QModelIndex& index, QWidget* parent);
