// SPDX-License-Identifier: BSD-3-Clause
// Commands on the rows of the view that has focus: Copy (the rows as quillon-cli decode prints
// them, through the same rendering), Copy payload as hex, the rows' context menu, and Go to,
// which finds a package number or a frame number in the Package, Transfers and Data Views.
//
// Rows are read only through the models' public reads and the shared text rendering
// (views/model_dump.h), one row at a time, never all of them.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <algorithm>
#include <cstdlib>

#include "app/live_tree_view.h"
#include "app/go_to_target.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/view_models.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"
#include "views/row_packets.h"

namespace
{

// Transfers end out of the order they began in (an interrupt transfer finishes while a bulk one
// runs), so the Transfers View is only nearly sorted by its first packet: this many rows before
// and after the binary search's answer are also looked at.
constexpr int kTransferLookBehind = 4096;

// Selects and shows index in view, its parents expanded.
void show_row(LiveTreeView* view, const QModelIndex& index)
{
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        view->expand(parent);
    view->setCurrentIndex(index);
    view->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// Row paths in the order a view shows them: parents before children, rows by number.
bool shown_before(const DumpedRow& a, const DumpedRow& b)
{
    return a.path < b.path;
}

// Row numbers from the top level down to index.
std::vector<int> path_of(const QModelIndex& index)
{
    std::vector<int> path;
    for (QModelIndex at = index; at.isValid(); at = at.parent())
        path.insert(path.begin(), at.row());
    return path;
}

// The same order for indexes.
bool shown_above(const QModelIndex& a, const QModelIndex& b)
{
    return path_of(a) < path_of(b);
}

} // namespace

LiveTreeView* MainWindow::focused_view() const
{
    for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data, enumerationView }) {
        if (view->hasFocus())
            return view;
    }
    return lastFocusedView != nullptr ? lastFocusedView : ui->treeView_RawData;
}

LargeTreeModel* MainWindow::model_of(LiveTreeView* view) const
{
    return static_cast<LargeTreeModel*>(view->model());
}

RowFields MainWindow::fields_of(LiveTreeView* view) const
{
    return view == enumerationView ? RowFields::Triples : RowFields::Pairs;
}

std::vector<DumpedRow> MainWindow::selected_rows(LiveTreeView* view) const
{
    std::vector<DumpedRow> rows;
    LargeTreeModel* model = model_of(view);
    for (const QModelIndex& index : view->selectionModel()->selectedRows())
        rows.push_back(read_model_row(*model, index, fields_of(view)));
    std::sort(rows.begin(), rows.end(), shown_before);
    return rows;
}

QString MainWindow::rowToolTip(LiveTreeView* view, const QModelIndex& index) const
{
    LargeTreeModel* model = model_of(view);
    if (model == nullptr || !index.isValid())
        return QString();
    const DumpedRow row = read_model_row(*model, index, fields_of(view));
    if (!row.isRecord)
        return QString();
    // Long values (a payload) are broken into lines a tool tip can show whole.
    constexpr int kToolTipLineChars = 96;
    QStringList lines;
    const auto add = [&lines](const DumpedLine& line) {
        QString text = QString::fromStdString(line.key) + QStringLiteral(": ") + QString::fromStdString(line.value);
        if (!line.desc.empty())
            text += QStringLiteral(" (") + QString::fromStdString(line.desc) + QStringLiteral(")");
        while (text.size() > kToolTipLineChars) {
            lines << text.left(kToolTipLineChars);
            // Marked, so that a continuation is never taken for an indented sub-field.
            text = QStringLiteral("\u21AA ") + text.mid(kToolTipLineChars);
        }
        lines << text;
    };
    for (const DumpedLine& line : row.info)
        add(line);
    for (const DumpedLine& line : row.values)
        add(line);
    return lines.join(QLatin1Char('\n'));
}

QString MainWindow::selectionText(LiveTreeView* view) const
{
    std::string text;
    for (const DumpedRow& row : selected_rows(view))
        text += row_text_line(row, fields_of(view)) + "\n";
    return QString::fromStdString(text);
}

QString MainWindow::selectionPayloadHex(LiveTreeView* view) const
{
    LargeTreeModel* model = model_of(view);
    QModelIndexList indexes = view->selectionModel()->selectedRows();
    // In the order the view shows them, as Copy gives them.
    std::sort(indexes.begin(), indexes.end(), shown_above);
    std::string text;
    for (const QModelIndex& index : indexes) {
        std::string payload;
        if (row_payload_text(*model, index, fields_of(view), &payload))
            text += payload + "\n";
    }
    return QString::fromStdString(text);
}

void MainWindow::copy_selection()
{
    const QString text = selectionText(focused_view());
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void MainWindow::copy_payload_hex()
{
    const QString text = selectionPayloadHex(focused_view());
    if (text.isEmpty()) {
        report_status(tr("The selected rows carry no payload."));
        return;
    }
    QApplication::clipboard()->setText(text);
}

void MainWindow::show_row_menu(LiveTreeView* view, const QPoint& at)
{
    lastFocusedView = view;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("rowMenu"));
    menu.addAction(tr("Copy"), this, &MainWindow::copy_selection);
    menu.addAction(tr("Copy payload as hex"), this, &MainWindow::copy_payload_hex);
    const QModelIndex row = view->indexAt(at);
    if (view != enumerationView && row.isValid()) {
        menu.addSeparator();
        QAction* mark = menu.addAction(tr("Mark as Time Reference"));
        mark->setObjectName(QStringLiteral("action_mark_time_reference"));
        const QPersistentModelIndex kept(row);
        connect(mark, &QAction::triggered, this, [this, view, kept] { mark_time_reference(view, kept); });
    }
    menu.exec(view->viewport()->mapToGlobal(at));
}

void MainWindow::goto_packet_triggered()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Go to"),
        tr("Package number, or frame and the number Wireshark shows (frame 1234):"), QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    const GoToTarget target = parse_go_to_target(text.trimmed().toStdString());
    if (target.kind == GoToTarget::Package)
        goToPackage(target.number);
    else if (target.kind == GoToTarget::Frame)
        goToFrame(target.number);
    else
        report_status(tr("Go to: \"%1\" is neither a package number nor \"frame\" and a number.").arg(text));
}

QModelIndex MainWindow::find_package_row(LiveTreeView* view, unsigned long n, bool nearlySorted) const
{
    LargeTreeModel* model = model_of(view);
    const RowFields fields = fields_of(view);
    int low = 0;
    int high = model->rowCount(QModelIndex()) - 1;
    int atOrBefore = -1;
    // The last top-level row whose first packet is n or earlier.
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        uint32_t first = 0;
        uint32_t last = 0;
        // Rows without a number (a damaged packet's) are passed over to the next numbered one.
        int probe = mid;
        while (probe <= high && !row_packet_range(*model, model->index(probe, 0), fields, &first, &last))
            ++probe;
        if (probe > high) {
            high = mid - 1;
            continue;
        }
        if (first <= n) {
            atOrBefore = probe;
            low = probe + 1;
        } else {
            high = mid - 1;
        }
    }
    // Rows whose ranges overlap (a long interrupt transfer around a short bulk one) all cover n;
    // the one that holds it is the one with a row of that packet below it. A row that only
    // covers it is the answer when none holds it (a transaction kept without its packet rows).
    // Nearly sorted, the holder may also come some rows after the search's answer: a transfer is
    // listed when it ends, after the shorter ones that began inside it.
    auto holder = [&](int r, QModelIndex* covering) {
        QModelIndex index = model->index(r, 0);
        uint32_t first = 0;
        uint32_t last = 0;
        if (!row_packet_range(*model, index, fields, &first, &last) || n < first || n > last)
            return QModelIndex();
        // Down to the deepest row that holds the packet: transfer, transaction, packet.
        for (bool deeper = true; deeper;) {
            deeper = false;
            const int children = model->rowCount(index);
            for (int c = 0; c < children; ++c) {
                const QModelIndex child = model->index(c, 0, index);
                if (row_packet_range(*model, child, fields, &first, &last) && first <= n && n <= last) {
                    index = child;
                    deeper = true;
                    break;
                }
            }
        }
        if (!model->hasChildren(index))
            return index;
        if (!covering->isValid())
            *covering = index;
        return QModelIndex();
    };
    QModelIndex covering;
    const int rows = model->rowCount(QModelIndex());
    const int behind = nearlySorted ? std::max(0, atOrBefore - kTransferLookBehind) : atOrBefore;
    for (int r = atOrBefore; r >= behind && r >= 0; --r) {
        const QModelIndex found = holder(r, &covering);
        if (found.isValid())
            return found;
    }
    const int ahead = nearlySorted ? std::min(rows - 1, atOrBefore + kTransferLookBehind) : -1;
    for (int r = atOrBefore + 1; r <= ahead; ++r) {
        const QModelIndex found = holder(r, &covering);
        if (found.isValid())
            return found;
    }
    return covering;
}

QModelIndex MainWindow::find_frame_row(unsigned long frame, uint32_t* number) const
{
    // The Package View shows every packet that has a row in bus order, so its frames ascend.
    LargeTreeModel* model = model_of(packageView);
    int low = 0;
    int high = model->rowCount(QModelIndex()) - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        uint32_t at = 0;
        int probe = mid;
        // Rows whose frame is not known (kept as records) are passed over to the next known one.
        while (probe <= high && !row_packet_frame(*model, model->index(probe, 0), &at, number))
            ++probe;
        if (probe > high) {
            high = mid - 1;
            continue;
        }
        if (at == frame)
            return model->index(probe, 0);
        if (at < frame)
            low = probe + 1;
        else
            high = mid - 1;
    }
    return QModelIndex();
}

bool MainWindow::goToPackage(unsigned long n)
{
    const struct {
        LiveTreeView* view;
        bool nearlySorted;
    } views[] = { { packageView, false }, { ui->treeView_RawData, true }, { ui->treeView_Data, false } };
    bool found = false;
    for (const auto& entry : views) {
        const QModelIndex index = find_package_row(entry.view, n, entry.nearlySorted);
        if (!index.isValid()) {
            entry.view->clearSelection();
            continue;
        }
        show_row(entry.view, index);
        found = true;
    }
    if (!found)
        report_status(tr("Package %1 is not shown.").arg(n));
    return found;
}

bool MainWindow::goToFrame(unsigned long frame)
{
    uint32_t number = 0;
    const QModelIndex row = find_frame_row(frame, &number);
    if (!row.isValid()) {
        // An SOF of a folded run, or a record that is no packet here.
        report_status(tr("Frame %1 is not shown.").arg(frame));
        return false;
    }
    // A damaged packet has a row of its own in the Package View only.
    if (number == 0 || !goToPackage(number)) {
        for (LiveTreeView* view : { ui->treeView_RawData, ui->treeView_Data })
            view->clearSelection();
    }
    show_row(packageView, row);
    return true;
}
