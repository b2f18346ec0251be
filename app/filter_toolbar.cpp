// SPDX-License-Identifier: BSD-3-Clause
// The filter toolbar's behaviour: building and applying the filter word, opening the list of
// address/endpoint pairs under the boxes, and applying a pair picked from it.
#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QToolTip>

#include "app/filter_word.h"
#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/interface.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "views/largetreemodel.h"

namespace
{

// Where a pair list entry keeps its address and endpoint ("all" has neither).
constexpr int kPairAddrRole = Qt::UserRole;
constexpr int kPairEpRole = Qt::UserRole + 1;

bool is_return_key(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

void MainWindow::filterProc()
{
    const struct {
        QCheckBox* box;
        uint32_t bit;
    } kinds[] = {
        { cb_sof, kFilterSofBit },
        { cb_ping, kFilterPingBit },
        { cb_split, kFilterSplitBit },
        { cb_nak, kFilterNakBit },
        { cb_stall, kFilterStallBit },
        { cb_err, kFilterErrBit },
    };
    uint32_t kindBits = 0;
    for (const auto& kind : kinds) {
        if (kind.box->isChecked())
            kindBits |= kind.bit;
    }
    attr_flag = filter_word(kindBits, le_addr->text(), le_ep->text());

    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->show();
    qDebug(">>>attr_flag set:%08x\n", attr_flag);
    apply_filter_to(packageViewModel, ui->treeView_RawData);
    progressBar->setValue(30);
    apply_filter_to(transfersViewModel, packageView);
    progressBar->setValue(60);
    apply_filter_to(dataViewModel, dataTreeView);
    // The range's rows are found again among the rows the new word shows.
    if (timeWindow.tw_active)
        apply_time_window();
    progressBar->setValue(100);
    progressBar->hide();
    show_filter_state();
}

void MainWindow::apply_filter_to(LargeTreeModel* model, LiveTreeView* view)
{
    model->setFilterAttr(attr_flag);
    view->scrollToBottom();
}

void MainWindow::cb_sof_state_changed(int)
{
    filterProc();
}

void MainWindow::cb_ping_state_changed(int)
{
    filterProc();
}

void MainWindow::cb_split_state_changed(int)
{
    filterProc();
}

void MainWindow::cb_nak_state_changed(int)
{
    filterProc();
}

void MainWindow::cb_stall_state_changed(int)
{
    filterProc();
}

void MainWindow::cb_err_state_changed(int)
{
    filterProc();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // A row's tool tip: its whole text, which the cells elide.
        for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data, enumerationView }) {
            if (view == nullptr || watched != view->viewport())
                continue;
            auto* help = static_cast<QHelpEvent*>(event);
            const QString tip = rowToolTip(view, view->indexAt(help->pos()));
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, view->viewport());
            return true;
        }
    }
    if (watched != le_addr && watched != le_ep)
        return QMainWindow::eventFilter(watched, event);
    if (is_return_key(event)) {
        // Caught here rather than through returnPressed, which the validator withholds for an
        // empty box, and emptying a box is how one goes back to every address.
        filterProc();
        return true;
    }
    if (event->type() != QEvent::MouseButtonPress)
        return QMainWindow::eventFilter(watched, event);

    // The list opens under the address box whichever box was pressed: it fills both.
    const QPoint below = le_addr->mapToGlobal(QPoint(0, le_addr->height()));
    addrPopup->clear();
    addrPopup->addItem(QStringLiteral("all"));
    // Each entry keeps its pair: the registry may have grown or started over when one is picked.
    for (const AddrEpPair& pair : io->parser->addrEpPairs.pairs()) {
        auto* item = new QListWidgetItem(
            QStringLiteral("address:%1\tendpoint:%2").arg(unsigned(pair.ap_addr)).arg(unsigned(pair.ap_ep)), addrPopup);
        item->setData(kPairAddrRole, unsigned(pair.ap_addr));
        item->setData(kPairEpRole, unsigned(pair.ap_ep));
    }
    addrPopup->move(below);
    addrPopup->show();
    return true;
}

void MainWindow::pick_address_pair(QListWidgetItem*)
{
    const QListWidgetItem* item = addrPopup->currentItem();
    if (item == nullptr || !item->data(kPairAddrRole).isValid()) {
        le_ep->clear();
        le_addr->clear();
    } else {
        le_addr->setText(QString::number(item->data(kPairAddrRole).toUInt()));
        le_ep->setText(QString::number(item->data(kPairEpRole).toUInt()));
    }
    addrPopup->hide();
    le_addr->clearFocus();
    le_ep->clearFocus();
    filterProc();
}
