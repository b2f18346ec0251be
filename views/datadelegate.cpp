// SPDX-License-Identifier: BSD-3-Clause
// The packet detail command's row decoder; the decoding itself is PairRecordTables'.
#include "views/datadelegate.h"

DataDelegate::DataDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
    zeroTables();
}
