// SPDX-License-Identifier: BSD-3-Clause
// Builds the packet detail dialog for a Data View row.
#include "views/packet_detail.h"

#include "views/datadelegate.h"
#include "views/datadialog.h"

DataDialog* create_packet_detail_dialog(const QModelIndex& index, QWidget* parent)
{
    const DataDelegate decoder; // empties the decoder's tables
    if (!index.isValid() || index.model() == nullptr)
        return nullptr;
    const QVariant value = index.model()->data(index, Qt::UserRole);
    if (!value.isValid())
        return nullptr;
    if (decoder.dataDonversion(record_address(value)) == -1)
        return nullptr;

    auto* dialog = new DataDialog(parent);
    const QString number = DataDelegate::infoCount > 0 ? QString::fromUtf8(DataDelegate::infoData[0]) : QString();
    dialog->setWindowTitle(QStringLiteral("Package ") + number);
    dialog->dispCapData(DataDelegate::valueCount > 0 ? DataDelegate::valueData[0] : nullptr);
    return dialog;
}
