// SPDX-License-Identifier: BSD-3-Clause
// Builds the packet detail dialog for a Data View row.
#include "views/packet_detail.h"

#include <QCoreApplication>

#include "decoder/packet_file.h"
#include "views/datadelegate.h"
#include "views/datadialog.h"
#include "views/largetreemodel.h"
#include "views/row_packets.h"

DataDialog* create_packet_detail_dialog(const QModelIndex& index, QWidget* parent)
{
    const DataDelegate decoder; // empties the decoder's tables
    if (!index.isValid() || index.model() == nullptr)
        return nullptr;
    const QVariant value = index.model()->data(index, Qt::UserRole);
    if (!value.isValid())
        return nullptr;
    if (decoder.decodeRecordAt(record_address(value)) == -1)
        return nullptr;

    auto* dialog = new DataDialog(parent);
    const QString number = DataDelegate::infoCount > 0 ? QString::fromUtf8(DataDelegate::infoData[0]) : QString();
    // The frame number beside it, from the row's packet: where to find it in Wireshark.
    QString title = QCoreApplication::translate("DataDialog", "Package %1").arg(number);
    uint32_t frame = 0;
    uint32_t package = 0;
    auto* model = qobject_cast<LargeTreeModel*>(const_cast<QAbstractItemModel*>(index.model()));
    if (model != nullptr && row_packet_frame(*model, index, &frame, &package))
        title += QCoreApplication::translate("DataDialog", ", frame %1").arg(frame);
    dialog->setWindowTitle(title);
    // The payload's own bytes where the row is built from the packet file: a DATA packet is its
    // PID, the payload and a 16-bit CRC.
    uint32_t source = 0;
    uint64_t ref = 0;
    FiledPacket packet;
    if (model != nullptr && model->builtRecordOf(index, &source, &ref) && packet_file_read(ref, &packet)
        && packet.info.kind == FiledPacketKind::Data && packet.info.len >= 3) {
        dialog->showPayload(packet.bytes + 1, size_t(packet.info.len) - 3);
        return dialog;
    }
    dialog->dispCapData(DataDelegate::valueCount > 0 ? DataDelegate::valueData[0] : nullptr);
    return dialog;
}
