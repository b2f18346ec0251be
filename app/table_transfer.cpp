// SPDX-License-Identifier: BSD-3-Clause
// The Enumeration View follows a table to its transfer: a table's record names the device
// address and the first package of the transfer it decodes (records/table_origin.h), and
// selecting the table selects that transfer's row in the Transfers View.
#include <QItemSelectionModel>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/view_models.h"
#include "records/table_origin.h"
#include "views/largetreemodel.h"
#include "views/record_cells.h"
#include "views/row_packets.h"

void MainWindow::follow_tables_to_transfers()
{
    connect(enumerationView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current) { showTableTransfer(current); });
}

bool MainWindow::tableOrigin(const QModelIndex& table, ParseTableOrigin* origin) const
{
    if (!table.isValid() || table.model() != enumerationViewModel)
        return false;
    const QVariant record = enumerationViewModel->data(table, Qt::UserRole);
    return record.isValid()
        && parse_table_origin(reinterpret_cast<const unsigned char*>(record_address(record)), origin);
}

QModelIndex MainWindow::find_transfer_row(uint32_t package) const
{
    LargeTreeModel& model = *transfersViewModel;
    // The rows are in the order their transfers started: the last row starting at package or
    // before is the one, when it starts at package.
    int low = 0;
    int high = model.rowCount(QModelIndex()) - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        uint32_t first = 0;
        uint32_t last = 0;
        // Rows that name no packet are passed over to the next one that does.
        int probe = mid;
        while (probe <= high && !row_packet_range(model, model.index(probe, 0), RowFields::Pairs, &first, &last))
            ++probe;
        if (probe > high) {
            high = mid - 1;
            continue;
        }
        if (first == package)
            return model.index(probe, 0);
        if (first < package)
            low = probe + 1;
        else
            high = mid - 1;
    }
    return QModelIndex();
}

bool MainWindow::showTableTransfer(const QModelIndex& table)
{
    ParseTableOrigin origin;
    if (!tableOrigin(table, &origin))
        return false;
    const QModelIndex row = find_transfer_row(origin.pto_package);
    if (!row.isValid()) {
        report_status(tr("The transfer of package %1 is not shown.").arg(origin.pto_package));
        return false;
    }
    LiveTreeView* transfers = ui->treeView_RawData;
    transfers->setCurrentIndex(row);
    transfers->scrollTo(row, QAbstractItemView::PositionAtCenter);
    return true;
}
