// Builds the packet detail dialog for a Data View row.
#include "views/packet_detail.h"

#include <QCoreApplication>

#include "decoder/packet_file.h"
#include "views/datadelegate.h"
#include "views/datadialog.h"
#include "views/largetreemodel.h"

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
    dialog->setWindowTitle(QCoreApplication::translate("DataDialog", "Package %1").arg(number));
    // The payload's own bytes where the row is built from the packet file: a DATA packet is its
    // PID, the payload and a 16-bit CRC.
    uint32_t source = 0;
    uint64_t ref = 0;
    const auto* model = qobject_cast<const LargeTreeModel*>(index.model());
    FiledPacket packet;
    if (model != nullptr && model->builtRecordOf(index, &source, &ref) && packet_file_read(ref, &packet)
        && packet.info.kind == FiledPacketKind::Data && packet.info.len >= 3) {
        dialog->showPayload(packet.bytes + 1, size_t(packet.info.len) - 3);
        return dialog;
    }
    dialog->dispCapData(DataDelegate::valueCount > 0 ? DataDelegate::valueData[0] : nullptr);
    return dialog;
}
