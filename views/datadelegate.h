// SPDX-License-Identifier: BSD-3-Clause
// Decoder of one Data View row for the packet detail dialog. It is never installed on a view: the
// detail command makes one, decodes the row into its class-wide tables and reads them back.
//
// Rules of use:
// - GUI thread only. Its tables (names and shapes as TableDelegate's) are its own copies; nothing
//   else writes them.
// - The constructor empties the tables, so each command starts from empty tables.
#pragma once

#include <QStyledItemDelegate>

#include "views/pair_record_tables.h"

class DataDelegate : public QStyledItemDelegate, public PairRecordTables<DataDelegate, 8, 16>
{
    Q_OBJECT
public:
    // Empties the class-wide tables.
    explicit DataDelegate(QObject* parent = nullptr);
};
